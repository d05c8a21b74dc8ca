function [out, clock] = solve_block(in, w, lambda1, lambda2, clock)
% SOLVE_BLOCK  One independent block by the method its options name.
%
%   [OUT, CLOCK] = SOLVE_BLOCK(IN, w, lambda1, lambda2, CLOCK): IN has the
%   block's covariance stack S, its start (fields Z, dual, rho; each may be
%   empty) and its options (method, tol, maxIter, admmMaxIter, tau, label).
%   OUT has the solution Z, the penalty parameter rho ([] where the method
%   has none) and info (iterations, converged, residual, status). The
%   block's residual is KKT_RESIDUAL's, so both methods stop at the same
%   point.

  o = in.opts;
  switch o.method
    case 'newton'
      label = '';
      if clock.on
        label = o.label;
      end
      if isfield(in, 'penalty') && ~isempty(in.penalty)
        [Z, info] = proxnewton(in.S, w, lambda1, lambda2, in.start.Z, o.tol, o.maxIter, o.tau, label, ...
                               in.penalty);
      else
        [Z, info] = proxnewton(in.S, w, lambda1, lambda2, in.start.Z, o.tol, o.maxIter, o.tau, label);
      end
      [out, clock] = after_newton(in, Z, info, w, lambda1, lambda2, clock);
    case 'admm'
      [Z, state, binfo, clock] = admm_block(in.S, w, lambda1, lambda2, in.start, o, clock);
      out = struct('Z', Z, 'rho', state.rho, 'info', binfo);
  end
end
