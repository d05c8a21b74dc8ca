function [out, clock] = solve_block(in, w, lambda1, lambda2, clock)
% SOLVE_BLOCK  One independent block by the proximal Newton method.
%
%   [OUT, CLOCK] = SOLVE_BLOCK(IN, w, lambda1, lambda2, CLOCK): IN is a job
%   of PLAN_JOBS with its covariance stack S. OUT is BLOCK_RESULT's. An
%   error of a module is raised in the caller's terms.
  o = in.opts;
  label = '';
  if clock.on
    if numel(in.members) == 1
      label = sprintf('  block %d of %d (%d variables)', in.members, o.blocks, numel(in.idx));
    else
      label = sprintf('  %d blocks of %d (%d variables)', numel(in.members), o.blocks, numel(in.idx));
    end
  end
  try
    [Z, info] = newton_call(in, in.start, w, lambda1, lambda2, o.maxIter, label);
    out = block_result(in, Z, info, w, lambda1, lambda2);
  catch err
    module_failure(in, err);
  end
end

function module_failure(in, err)
  % The modules name their own inputs ("tau (input 8)"), which the caller of
  % the toolbox never passed: say what failed in the caller's terms.
  fn = in.opts.fn;
  if numel(in.members) == 1
    what = sprintf('block %d (%d variables: %s)', in.members, numel(in.idx), index_text(in.idx));
  else
    what = sprintf('blocks %s (%d variables: %s)', index_text(sort(in.members)), numel(in.idx), ...
                   index_text(in.idx));
  end
  if strcmp(err.identifier, 'proxnewton:startNotPositiveDefinite')
    error([fn ':badStart'], ['Start.Theta is not positive definite on %s; pass a fit returned by ' ...
           'fused_precision (its Theta is), or leave Start out.'], what);
  elseif strcmp(err.identifier, 'Octave:interrupt') || ~strncmp(err.identifier, 'proxnewton:', 11)
    rethrow(err);
  end
  reason = regexprep(err.message, '^[a-z]+: ', '');
  reason = regexprep(reason, ' \(input \d+\)', '');
  error([fn ':solverFailed'], ['the solver failed on %s (%s: %s). Pass ''Standardize'', true if ' ...
         'the variables differ in scale by many orders of magnitude; otherwise report the data.'], ...
        what, err.identifier, reason);
end
