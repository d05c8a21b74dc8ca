function [out, clock] = solve_block(in, w, lambda1, lambda2, clock)
% SOLVE_BLOCK  One independent block by the proximal Newton method.
%
%   [OUT, CLOCK] = SOLVE_BLOCK(IN, w, lambda1, lambda2, CLOCK): IN has the
%   block's covariance stack S, its start Z0 (or []), its penalty ([] for
%   the plain chain) and its options (tol, maxIter, tau, label, what, fn).
%   OUT is BLOCK_RESULT's. An error of a module is raised in the caller's
%   terms.
  o = in.opts;
  label = '';
  if clock.on
    label = o.label;
  end
  try
    [Z, info] = newton_call(in, in.start, w, lambda1, lambda2, o.maxIter, label);
    out = block_result(in, Z, info, w, lambda1, lambda2);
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
  elseif strcmp(err.identifier, 'Octave:interrupt') || ~strncmp(err.identifier, 'proxnewton:', 11)
    rethrow(err);
  end
  reason = regexprep(err.message, '^[a-z]+: ', '');
  reason = regexprep(reason, ' \(input \d+\)', '');
  error([fn ':solverFailed'], ['the solver failed on %s (%s: %s). Pass ''Standardize'', true if ' ...
         'the variables differ in scale by many orders of magnitude; otherwise report the data.'], ...
        o.what, err.identifier, reason);
end
