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
  try
    switch o.method
      case 'newton'
        label = '';
        if clock.on
          label = o.label;
        end
        [Z, info] = proxnewton(in.S, w, lambda1, lambda2, in.start.Z, o.tol, o.maxIter, o.tau, label);
        [out, clock] = after_newton(in, Z, info, w, lambda1, lambda2, clock);
      case 'admm'
        [Z, state, binfo, clock] = admm_block(in.S, w, lambda1, lambda2, in.start, o, clock);
        out = struct('Z', Z, 'rho', state.rho, 'info', binfo);
    end
  catch err
    module_failure(o, err);
  end
end

function module_failure(o, err)
  % The modules name their own inputs ("tau (input 8)"), which the caller of
  % the toolbox never passed: say what failed in the caller's terms.
  fn = o.fn;
  if strcmp(err.identifier, 'proxnewton:startNotPositiveDefinite')
    error([fn ':badStart'], ['Start.Theta is not positive definite on %s; pass a fit returned by ' ...
           'fused_precision (its Theta is), or leave Start out.'], o.what);
  elseif strcmp(err.identifier, 'Octave:interrupt') || ~any(strncmp(err.identifier, ...
         {'proxnewton:', 'thetastep:', 'layerprox:', 'screening:'}, 10))
    rethrow(err);
  end
  reason = regexprep(err.message, '^[a-z]+: ', '');
  reason = regexprep(reason, ' \(input \d+\)', '');
  error([fn ':solverFailed'], ['the solver failed on %s (%s: %s). Pass ''Standardize'', true if ' ...
         'the variables differ in scale by many orders of magnitude; otherwise report the data.'], ...
        o.what, err.identifier, reason);
end
