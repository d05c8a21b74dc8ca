function rows = selection_bench(moduleDir, sourceDir, outFile)
% SELECTION_BENCH  Edge F1 and change F1 of each selector on planted designs.
%
%   ROWS = SELECTION_BENCH(MODULEDIR, SOURCEDIR, OUTFILE) draws planted
%   designs with MAKE_LAYERED_DATA (K = 2 to 4, p = 100 to 300, equal and
%   unequal n_k), runs FUSED_PRECISION_PATH with every 'Criterion' on the
%   automatic grids and prints, per design, the edge F1 (pairs i<j per layer)
%   and change F1 (pairs i<j whose value differs between layers k and k+1)
%   of each choice, and of the best grid point picked with the truth. A
%   last column runs the default with 'Weights', 'samples' instead of
%   'sqrt'. Then it times a default selection at p = 100, 300 and 1000.
%   The table also goes to OUTFILE (markdown) when given. Resampling runs
%   on 3 workers ('Parallel', 3), each with one BLAS thread.
  addpath(fullfile(sourceDir, 'toolbox'), fullfile(sourceDir, 'examples'));
  addpath(moduleDir);
  if nargin < 3, outFile = ''; end
  blasthreads(1);
  workers = 3;
  designs = {
    % p   K  n_k                  changes seed
    100, 2, [150 150],            10, 1
    100, 3, [100 150 200],        10, 2
    100, 4, [200 200 200 200],     8, 3
    200, 3, [120 120 120],        15, 4
    200, 4, [80 120 160 200],     12, 5
    300, 2, [150 250],            20, 6
    300, 3, [200 200 200],        20, 7
    100, 3, [40 60 80],           10, 8
  };
  selectors = {'stability', 'cv', 'ebic', 'bic', 'aic'};
  names = [selectors, {'grid best', 'stability, w = n_k'}];
  nd = size(designs, 1);
  edgeF1 = nan(nd, numel(names));
  changeF1 = nan(nd, numel(names));
  seconds = nan(nd, numel(names));
  labels = cell(nd, 1);
  for d = 1:nd
    [p, K, nk, moves, seed] = designs{d, :};
    data = make_layered_data(p, K, nk, seed, 10, moves);
    labels{d} = sprintf('p = %d, K = %d, n_k = %s, %d moved', p, K, mat2str(nk), moves);
    % One kept grid serves eBIC, BIC, AIC and the best point.
    started = tic;
    path = fused_precision_path(data.X, [], [], 'Criterion', 'ebic', 'KeepAll', true, 'Parallel', workers);
    gridTime = toc(started);
    for s = 3:5
      at = select(path.(selectors{s}));
      [edgeF1(d, s), changeF1(d, s)] = scores(path.fits{at(1), at(2)}.Theta, data.Theta);
      seconds(d, s) = gridTime;
    end
    % The grid's best edge F1 and best change F1, each over every point.
    every = zeros(numel(path.fits), 2);
    for i = 1:numel(path.fits)
      [every(i, 1), every(i, 2)] = scores(path.fits{i}.Theta, data.Theta);
    end
    edgeF1(d, 6) = max(every(:, 1));
    changeF1(d, 6) = max(every(:, 2));
    for s = [1, 2, 7]
      started = tic;
      if s == 7
        chosen = fused_precision_path(data.X, [], [], 'Weights', 'samples', 'Parallel', workers);
      else
        chosen = fused_precision_path(data.X, [], [], 'Criterion', selectors{s}, 'Parallel', workers);
      end
      seconds(d, s) = toc(started);
      [edgeF1(d, s), changeF1(d, s)] = scores(chosen.fit.Theta, data.Theta);
    end
    printf('%-52s edge F1 %s\n%-52s change F1 %s\n', labels{d}, sprintf('%6.3f', edgeF1(d, :)), ...
           '', sprintf('%6.3f', changeF1(d, :)));
    fflush(stdout);
  end

  lines = {};
  lines{end + 1} = ['| design | ', strjoin(names, ' | '), ' |'];
  lines{end + 1} = ['|---|', repmat('---|', 1, numel(names))];
  for d = 1:nd
    cells = arrayfun(@(s) sprintf('%.2f / %.2f', edgeF1(d, s), changeF1(d, s)), 1:numel(names), ...
                     'UniformOutput', false);
    lines{end + 1} = sprintf('| %s | %s |', labels{d}, strjoin(cells, ' | ')); %#ok<AGROW>
  end
  big = cellfun(@(nk) min(nk) >= 80, designs(:, 3));
  cells = arrayfun(@(s) sprintf('%.2f / %.2f', mean(edgeF1(big, s)), mean(changeF1(big, s))), ...
                   1:numel(names), 'UniformOutput', false);
  lines{end + 1} = sprintf('| mean, n_k >= 80 | %s |', strjoin(cells, ' | '));
  cells = arrayfun(@(s) sprintf('%.0f', sum(seconds(:, s))), 1:numel(names), 'UniformOutput', false);
  cells{6} = '-';
  lines{end + 1} = sprintf('| seconds in all | %s |', strjoin(cells, ' | '));
  printf('\nEdge F1 / change F1 of each selector (default: stability, w = sqrt(n_k)):\n%s\n', strjoin(lines, "\n"));
  ratio = mean(changeF1(big, 1)) / mean(changeF1(big, 6));
  printf(['\nDefault on n_k >= 80: mean change F1 %.3f (%.2f of the grid''s best), mean edge F1 %.3f; ' ...
          'designs with planted changes where it found none: %d\n'], mean(changeF1(big, 1)), ratio, ...
         mean(edgeF1(big, 1)), sum(changeF1(big, 1) == 0));

  % The time of a default selection (serial and on the workers).
  timing = {};
  for p = [100, 300, 1000]
    data = make_layered_data(p, 3, [200 200 200], 11, 10, round(p / 10));
    started = tic;
    fused_precision_path(data.X, [], [], 'Parallel', workers);
    t = toc(started);
    timing{end + 1} = sprintf('| %d | 3 | 200 each | %.1f |', p, t); %#ok<AGROW>
    printf('default selection, p = %d, K = 3, n_k = 200, Parallel %d: %.1f s\n', p, workers, t);
    fflush(stdout);
  end
  if ~isempty(outFile)
    fid = fopen(outFile, 'w');
    fprintf(fid, '%s\n', lines{:});
    fprintf(fid, '\n| p | K | n_k | seconds (Parallel %d) |\n|---|---|---|---|\n', workers);
    fprintf(fid, '%s\n', timing{:});
    fclose(fid);
  end
  rows = struct('labels', {labels}, 'names', {names}, 'edgeF1', edgeF1, 'changeF1', changeF1, ...
                'seconds', seconds);
end

function at = select(values)
  [~, i] = min(values(:));
  [a, b] = ind2sub(size(values), i);
  at = [a, b];
end

function [fe, fc] = scores(Theta, Truth)
  [p, ~, K] = size(Truth);
  low = tril(true(p), -1);
  E = false(0, 1); T = E; C = E; TC = E;
  for k = 1:K
    A = Theta(:, :, k); B = Truth(:, :, k);
    E = [E; A(low) ~= 0]; T = [T; B(low) ~= 0]; %#ok<AGROW>
    if k < K
      A2 = Theta(:, :, k + 1); B2 = Truth(:, :, k + 1);
      C = [C; A2(low) ~= A(low)]; TC = [TC; B2(low) ~= B(low)]; %#ok<AGROW>
    end
  end
  fe = f1(E, T);
  fc = f1(C, TC);
end

function v = f1(a, b)
  v = 2 * sum(a & b) / max(1, sum(a) + sum(b));
end
