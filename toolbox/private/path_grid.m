function result = path_grid(fn, data, problem, grid, settings, opts, progress)
% PATH_GRID  Every point of the grid fitted on the full data, and the criterion's choice.
%
%   RESULT = PATH_GRID(FN, DATA, PROBLEM, GRID, SETTINGS, OPTS, PROGRESS) for
%   the selectors that score the whole grid (the information criteria and
%   cv): fits every (lambda1, lambda2) of GRID (lambda1s, lambda2s, [] for
%   the automatic lambda2 grid, autoLambda1, lambda1Max), lambda2 from the
%   largest down and, per lambda2, lambda1 from the largest down, each fit
%   warm-started from its neighbour (the lambda2 columns on workers with
%   'Parallel'), and chooses. The automatic lambda2 grid starts at the
%   fusion bound over the whole lambda1 grid (PATH_GRID_BOUND). While the
%   choice sits at the smallest of an automatic lambda1 grid the grid goes
%   three log steps further down and is fitted again (PATH_EXTEND_LAMBDA1).
%   RESULT has table (the path's n1-by-n2 fields), index, selection,
%   lambda1s, lambda2s, lambda2Fuse, extensions, best (the fit at the
%   chosen point) and fits (with 'KeepAll').
  criterion = opts.Criterion;
  lambda1s = grid.lambda1s;
  lambda2s = grid.lambda2s;
  auto2 = isempty(lambda2s);
  K = problem.K;
  extensions = 0;
  bound = NaN;
  while true
    if auto2 && K > 1
      bound = path_grid_bound(fn, problem, lambda1s, settings.opts);
      lambda2s = path_lambda2_grid(bound, grid.lambda1Max, opts.NumLambda2, problem.penalty.fusion);
    elseif auto2
      lambda2s = 0;
    end
    lambda2s = sort(lambda2s, 'descend');
    for j = 1:numel(lambda2s)
      check_minimizer(fn, problem, lambda1s(end), lambda2s(j));
    end
    [table, columns, tails, parallel, progress] = path_fit_grid(fn, problem, lambda1s, lambda2s, settings, opts, progress);
    [index, selection] = choose(criterion, fn, data, problem, table, lambda1s, lambda2s, opts);
    [longer, extended] = path_extend_lambda1(lambda1s, grid, extensions, index(1));
    if ~extended
      break;
    end
    extensions = extensions + 1;
    lambda1s = longer;
  end
  n2 = numel(lambda2s);
  bi = index(1);
  bj = index(2);
  fits = {};
  if settings.keepAll
    fits = [columns{1}.fits];
    for j = 2:n2
      fits = [fits, columns{j}.fits]; %#ok<AGROW>
    end
  end
  if any(strcmp(criterion, {'aic', 'bic', 'ebic'}))
    % Each part's best is its first least value, so the chosen point is it.
    best = columns{bj}.best;
    if parallel && bi > 1
      best = tails{bj}.best;
    end
  elseif settings.keepAll
    best = fits{bi, bj};
  else
    % cv chooses after the grid: the chosen point is fitted again, from the
    % neighbour above it in its column.
    warm = [];
    if bi > 1
      warm = solve_fused(fn, problem, lambda1s(bi - 1), lambda2s(bj), settings.opts, []);
    end
    refit = tic;
    best = solve_fused(fn, problem, lambda1s(bi), lambda2s(bj), settings.opts, warm);
    best.time = toc(refit);
    best.options = opts;
  end
  table.fitted = true(size(table.aic));
  result = struct('table', table, 'index', index, 'selection', selection, 'lambda1s', lambda1s, ...
                  'lambda2s', lambda2s, 'lambda2Fuse', bound, 'extensions', extensions, 'best', best, ...
                  'fits', {fits});
end

function [index, selection] = choose(criterion, fn, data, problem, table, lambda1s, lambda2s, opts)
  n1 = numel(lambda1s);
  n2 = numel(lambda2s);
  switch criterion
    case {'aic', 'bic', 'ebic'}
      % The least value of the criterion, the first in fitting order on a
      % tie (lambda2 from large to small, then lambda1): the larger weights.
      values = table.(criterion);
      [~, at] = min(values(:));
      [bi, bj] = ind2sub([n1, n2], at);
      index = [bi, bj];
      selection = struct('method', criterion);
    case 'cv'
      [index, selection] = path_cv(fn, data, problem, lambda1s, lambda2s, opts);
  end
end
