function [fit, pooled] = fused_fit(fn, problem, lambda1, opts, start, pool)
% FUSED_FIT  The fit of PROBLEM with every layer fused (lambda2 = Inf).
%
%   [FIT, POOLED] = FUSED_FIT(FN, PROBLEM, lambda1, OPTS, START) solves the
%   fully fused problem. Where the layers' variances agree (as with
%   'Standardize') that is one graphical lasso of the pooled layers
%   (POOLED_DATA), K times smaller than the stack, and FIT is its fit of one
%   layer (POOLED true); otherwise each layer keeps a diagonal of its own,
%   and FIT is SOLVE_FUSED's at lambda2 = Inf, K layers. START is a fit of
%   the same kind, or [].
%
%   FUSED_FIT(..., true) takes the pooled fit whatever the variances: one
%   precision matrix for all the layers, diagonal included (stability
%   selection's model of layers that do not differ).
  if nargin < 6
    pool = false;
  end
  pooled = problem.K > 1 && (pool || all(all(problem.d == problem.d(:, 1))));
  if ~pooled
    fit = solve_fused(fn, problem, lambda1, Inf, opts, start);
    return;
  end
  [data, o, multiplier] = pooled_data(problem, opts);
  [one, o] = prepare_problem(fn, data, o);
  fit = solve_fused(fn, one, multiplier * lambda1, 0, o, start);
end
