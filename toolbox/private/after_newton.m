function [out, clock] = after_newton(in, Z, info, w, lambda1, lambda2, clock)
% AFTER_NEWTON  The block result of a PROXNEWTON solve of block IN.
%
%   Newton stalls where its model stops predicting the objective (at the
%   limit of the arithmetic, or with lambda1 = 0 along a direction without a
%   minimum). ADMM then continues from its iterate and dual point -G, with
%   its own iteration budget; it also tells the missing minimiser apart, by
%   the growth of its iterates.

  binfo = struct('iterations', info.iterations, 'converged', strcmp(info.status, 'converged'), ...
                 'residual', info.residual, 'gap', info.gap, 'status', info.status, ...
                 'objective', info.objective, 'logdet', info.logdet);
  out = struct('Z', Z, 'rho', [], 'info', binfo);
  if ~any(strcmp(info.status, {'lineSearchFailed', 'iterationLimit'}))
    return;
  end
  [q, ~, K] = size(Z);
  dual = zeros(q, q, K);
  for k = 1:K
    R = chol(Z(:, :, k));
    Ri = R \ eye(q);
    dual(:, :, k) = w(k) * (Ri * Ri.' - in.S(:, :, k));
  end
  o = in.opts;
  o.maxIter = o.admmMaxIter;
  [Z, state, ainfo, clock] = admm_block(in.S, w, lambda1, lambda2, ...
                                        struct('Z', Z, 'dual', dual, 'rho', []), o, clock);
  ainfo.iterations = ainfo.iterations + info.iterations;
  out = struct('Z', Z, 'rho', state.rho, 'info', ainfo);
end
