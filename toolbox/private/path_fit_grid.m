function [table, columns, tails, parallel, progress] = path_fit_grid(fn, problem, lambda1s, lambda2s, settings, opts, progress)
% PATH_FIT_GRID  Every point of a grid fitted on the full data, warm-started.
%
%   [TABLE, COLUMNS, TAILS, PARALLEL, PROGRESS] = PATH_FIT_GRID(FN, PROBLEM,
%   lambda1s, lambda2s, SETTINGS, OPTS, PROGRESS): lambda2 from the largest
%   down and, per lambda2, lambda1 from the largest down (PATH_POINTS), each
%   fit from its neighbour; with 'Parallel', N > 1 the lambda2 columns on
%   the workers, after their first points here. TABLE holds the path's
%   n1-by-n2 fields; COLUMNS (and TAILS, the workers' parts when PARALLEL)
%   PATH_POINTS's results.
  K = problem.K;
  n1 = numel(lambda1s);
  n2 = numel(lambda2s);
  progress = path_progress('stage', progress, 'the grid', n1 * n2);
  workers = opts.Parallel;
  columns = cell(1, n2);
  tails = {};
  parallel = isnumeric(workers) && workers > 1 && n2 > 1 && n1 > 1;
  if parallel
    % The lambda2 columns on the workers, each a chain of warm starts from
    % its first point; the first points chain from column to column, so
    % they are fitted here first (at lambda1Max they cost next to nothing).
    % Inside a column the blocks are solved one after another.
    settings.opts.Parallel = 1;
    heads = cell(1, n2);
    previous = [];
    for j = 1:n2
      [heads{j}, progress] = path_points(fn, problem, lambda1s(1), lambda2s(j), previous, settings, progress);
      previous = heads{j}.first;
    end
    threads = blas_threads('workers', workers);
    if opts.Verbose
      fprintf('%s: the rest of the %d lambda2 columns on %d workers, %d BLAS thread(s) each\n', fn, n2, ...
              min(workers, n2), threads);
    end
    input = arrayfun(@(j) struct('lambda1s', lambda1s(2:end), 'lambda2', lambda2s(j), ...
                                 'start', heads{j}.first, 'column', j, 'columns', n2), ...
                     1:n2, 'UniformOutput', false);
    work = @path_worker;
    tails = parallel_map(fn, @(in) work(in, fn, problem, settings, threads, opts.Verbose), input, ...
                         min(workers, n2));
    for j = 1:n2
      columns{j} = join_columns(heads{j}, tails{j});
    end
  else
    % Column after column; each column's first point starts from the
    % previous column's first.
    previous = [];
    for j = 1:n2
      [columns{j}, progress] = path_points(fn, problem, lambda1s, lambda2s(j), previous, settings, progress);
      previous = columns{j}.first;
    end
  end

  progress = path_progress('end', progress);
  table = struct();
  for name = {'aic', 'bic', 'ebic', 'loglik', 'df', 'iterations', 'converged', 'blocks', ...
              'largestBlock'}
    table.(name{1}) = cell2mat(cellfun(@(c) c.(name{1}), columns, 'UniformOutput', false));
  end
  table.fitTime = cell2mat(cellfun(@(c) c.time, columns, 'UniformOutput', false));
  table.edges = zeros(n1, n2, K);
  for j = 1:n2
    table.edges(:, j, :) = reshape(columns{j}.edges, n1, 1, K);
  end
end

function col = join_columns(head, tail)
  % One column's table from its first point and the rest, as PATH_POINTS
  % returns them (the best fit is taken from either part by the caller).
  col = head;
  for name = {'aic', 'bic', 'ebic', 'loglik', 'df', 'edges', 'iterations', 'time', 'converged', ...
              'blocks', 'largestBlock', 'fits'}
    col.(name{1}) = [head.(name{1}); tail.(name{1})];
  end
end
