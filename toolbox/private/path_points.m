function [col, progress] = path_points(fn, problem, lambda1s, lambda2, previous, settings, progress)
% PATH_POINTS  Fits of one lambda2 of the path, lambda1 from the largest down.
%
%   [COL, PROGRESS] = PATH_POINTS(FN, PROBLEM, lambda1s, lambda2, PREVIOUS,
%   SETTINGS, PROGRESS) fits the points (lambda1s(i), lambda2) in turn, each
%   warm-started from the fit before it (the first from PREVIOUS, a fit or
%   []). SETTINGS has the fields opts (for SOLVE_FUSED), gamma, criterion and
%   keepAll. COL holds, per point, the scores and counts of the path's
%   table, the fits at lambda1s(1) (first) and lambda1s(end) (last), the fit of least criterion (best,
%   the first on a tie, at index bestIndex) and, with keepAll, every fit.
%   PROGRESS is PATH_PROGRESS's clock, in the stage of these points: a
%   point done says its weights, edges and criterion, and the stage's time
%   left (CLOCK.columns keeps the points' times of every column, for it).
  n = numel(lambda1s);
  K = problem.K;
  col = struct('aic', nan(n, 1), 'bic', nan(n, 1), 'ebic', nan(n, 1), 'loglik', nan(n, 1), ...
               'df', nan(n, 1), 'edges', zeros(n, K), 'iterations', zeros(n, 1), 'time', zeros(n, 1), ...
               'converged', false(n, 1), 'blocks', zeros(n, 1), 'largestBlock', zeros(n, 1), ...
               'first', [], 'last', [], 'best', [], 'bestIndex', 0, 'fits', {cell(n, 1)});
  bestValue = Inf;
  criterion = settings.criterion;
  % Here, not in the path itself: Octave runs no onCleanup of a function with
  % nested functions when a Ctrl-C unwinds it.
  path_partial('open');
  guard = onCleanup(@() path_partial('keep')); %#ok<NASGU>
  for i = 1:n
    pointStarted = tic;
    fit = solve_fused(fn, problem, lambda1s(i), lambda2, settings.opts, previous);
    fit.time = toc(pointStarted);
    fit.options = settings.options;
    scores = path_criteria(fit, problem, settings.gamma);
    path_partial('point', lambda1s(i), lambda2, fit, scores);
    col.aic(i) = scores.aic;
    col.bic(i) = scores.bic;
    col.ebic(i) = scores.ebic;
    col.loglik(i) = scores.loglik;
    col.df(i) = scores.df;
    col.edges(i, :) = fit.edges;
    col.iterations(i) = fit.iterations;
    col.time(i) = fit.time;
    col.converged(i) = fit.converged;
    col.blocks(i) = max(fit.blocks);
    col.largestBlock(i) = max(accumarray(fit.blocks(:), 1));
    if scores.(criterion) < bestValue
      bestValue = scores.(criterion);
      col.best = fit;
      col.bestIndex = i;
    end
    if settings.keepAll
      col.fits{i} = fit;
    end
    if i == 1
      col.first = fit;
    end
    col.last = fit;
    previous = fit;
    label = sprintf(['point %d of %d (lambda1 = %.4g, lambda2 = %.4g): edges per layer %s, %s %.6g, ' ...
                     '%d iterations, %.2f s'], progress.done + 1, progress.total, lambda1s(i), lambda2, ...
                    int2str(fit.edges), upper(criterion), scores.(criterion), fit.iterations, fit.time);
    left = time_left(col.time(1:i), n, progress);
    progress = path_progress('point', progress, fit.time, label, left);
  end
  path_partial('close');
  progress.columns{end + 1} = col.time;
end

function t = time_left(times, n, progress)
  % The points get slower as lambda1 falls (more edges, larger blocks), and
  % the columns as lambda2 does, so the mean time so far underestimates the
  % rest. Each remaining point of this column is predicted from the column
  % before at the same lambda1, scaled by how this column compares with it
  % so far (the scale trusted as far as the earlier column's work is
  % covered, and kept within a factor 3); in the first column by the growth
  % of its last two points (1 to 3 times a point). Each column still to
  % come is this one's total times the growth between the last two whole
  % columns (a factor 0.5 to 2, 1 until there are two).
  i = numel(times);
  done = progress.columns(cellfun(@numel, progress.columns) == n);
  if ~isempty(done)
    previous = done{end}(:);
    covered = sum(previous(1:i)) / max(sum(previous), eps);
    ratio = min(3, max(1 / 3, sum(times) / max(sum(previous(1:i)), eps)));
    ahead = ratio ^ covered * previous(i + 1:n);
  else
    growth = 1;
    if i >= 2 && times(i - 1) > 0
      growth = min(3, max(1, times(i) / times(i - 1)));
    end
    ahead = times(i) * growth .^ (1:n - i).';
  end
  column = sum(times) + sum(ahead);
  g = 1;
  if numel(done) >= 2
    g = min(2, max(0.5, sum(done{end}) / max(sum(done{end - 1}), eps)));
  end
  columnsLeft = round(max(0, (progress.total - progress.done - 1 - (n - i)) / n));
  t = sum(ahead) + column * sum(g .^ (1:columnsLeft));
end
