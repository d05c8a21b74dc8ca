function [Z, info] = newton_call(in, Z0, w, lambda1, lambda2, maxIter, label)
% NEWTON_CALL  PROXNEWTON on block IN (its S, options and penalty) from Z0.
%
%   [Z, INFO] = NEWTON_CALL(IN, Z0, w, lambda1, lambda2, MAXITER, LABEL):
%   Z0 may be [] (the diagonal start); the plain chain goes without a
%   penalty argument, the call the module's results are fixed for.
  o = in.opts;
  if isempty(in.penalty)
    [Z, info] = proxnewton(in.S, w, lambda1, lambda2, Z0, o.tol, maxIter, o.tau, label);
  else
    [Z, info] = proxnewton(in.S, w, lambda1, lambda2, Z0, o.tol, maxIter, o.tau, label, in.penalty);
  end
end
