function [out, clock] = solve_block(in, w, lambda1, lambda2, clock)
% SOLVE_BLOCK  One independent block by the method its options name.
%
%   [OUT, CLOCK] = SOLVE_BLOCK(IN, w, lambda1, lambda2, CLOCK): IN has the
%   block's covariance stack S, its start (fields Z, dual, rho; each may be
%   empty) and its options (method, tol, maxIter, admmMaxIter, tau, label). OUT has the
%   solution Z, the penalty parameter rho ([] where the method has none)
%   and info (iterations, converged, residual, status). The block's residual
%   is KKT_RESIDUAL's, so both methods stop at the same point.

  o = in.opts;
  switch o.method
    case 'newton'
      label = '';
      if clock.on
        label = o.label;
      end
      [Z, info] = proxnewton(in.S, w, lambda1, lambda2, in.start.Z, o.tol, o.maxIter, o.tau, label);
      binfo = struct('iterations', info.iterations, 'converged', strcmp(info.status, 'converged'), ...
                     'residual', info.residual, 'status', info.status);
      out = struct('Z', Z, 'rho', [], 'info', binfo);
      if any(strcmp(info.status, {'lineSearchFailed', 'iterationLimit'}))
        % Newton stalls where its model stops predicting the objective (at
        % the limit of the arithmetic, or with lambda1 = 0 along a direction
        % without a minimum). ADMM continues from its iterate and dual point
        % -G, with its own iteration budget; it also tells the missing
        % minimiser apart, by the growth of its iterates.
        [q, ~, K] = size(Z);
        dual = zeros(q, q, K);
        for k = 1:K
          R = chol(Z(:, :, k));
          Ri = R \ eye(q);
          dual(:, :, k) = w(k) * (Ri * Ri.' - in.S(:, :, k));
        end
        ao = o;
        ao.maxIter = o.admmMaxIter;
        [Z, state, ainfo, clock] = admm_block(in.S, w, lambda1, lambda2, ...
                                              struct('Z', Z, 'dual', dual, 'rho', []), ao, clock);
        ainfo.iterations = ainfo.iterations + info.iterations;
        out = struct('Z', Z, 'rho', state.rho, 'info', ainfo);
      end
    case 'admm'
      [Z, state, binfo, clock] = admm_block(in.S, w, lambda1, lambda2, in.start, o, clock);
      out = struct('Z', Z, 'rho', state.rho, 'info', binfo);
  end
end
