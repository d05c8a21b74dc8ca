function rows = selection_bench(moduleDir, sourceDir, outFile, varargin)
% SELECTION_BENCH  The selectors on planted designs, and the cost of the default selection at scale.
%
%   ROWS = SELECTION_BENCH(MODULEDIR, SOURCEDIR, OUTFILE, 'Name', value, ...)
%   runs, side by side in one run, the sections named by 'Sections'
%   (default 1:6; 7 and 8 take long and much memory, see below):
%     1. quality: planted designs (MAKE_LAYERED_DATA, K = 2 to 4, p = 100 to
%        300, equal and unequal n_k), every 'Criterion' on the automatic
%        grids, the grid's best point picked with the truth, the default
%        with 'Weights', 'samples', and the default computed exhaustively
%        ('EarlyStop', false, half-samples to the full Tolerance): edge F1
%        (pairs i<j per layer) and change F1 (pairs i<j whose value
%        differs between layers k and k+1);
%     2. null designs: identical layers (equal and unequal n_k), how often
%        the default reports no change, and how many it reports;
%     3. the permutation test's level on null data at p/n_k from 0.3 to 3
%        and at the leukemia demo's sizes, with and without 'Standardize';
%     4. conditions without an order: four layers, conditions 1 and 3 of one
%        structure, 2 and 4 of another; the default with 'Fusion' 'chain',
%        'all' and 'group', change F1 over every pair of layers, and time;
%     5. p = 500, K = 3, n_k = 200, 20% of the edges moved: the default,
%        serial on one BLAS thread, against R's huge with StARS
%        (huge.select at its defaults) on each layer, in the same run;
%     6. p = 1000, K = 3, n_k = 200 on 'Workers' workers;
%     7. p = 5000, K = 4, n_k = 200, and 8. p = 20000, K = 4, n_k = 200
%        (LAYERED_BLOCKS), each in a session of its own on 'LargeWorkers'
%        workers that share the machine's cores as BLAS threads, with the
%        peak memory of the whole process group (peak_memory.sh) against
%        one fit's at the chosen weights, and the half-samples' edges per
%        variable at the choice.
%   Every row states the edges per variable of what it timed (per layer,
%   of the chosen fit). Sections 5 to 8 also check the progress line's
%   estimates of the time left against the time the stage took.
%   Options: 'Sections', 'Workers' (default 4; sections 1 to 4 run their
%   resampling on 3), 'LargeWorkers' (sections 7 and 8, default 5: as many
%   as fit in 24 GB at p = 5000, each with 3 of 15 cores), 'Draws' (section
%   5, default [1 2]). The tables go to
%   OUTFILE (markdown) when it is given.
  opts = struct('Sections', 1:6, 'Workers', 4, 'LargeWorkers', 5, 'Draws', [1 2]);
  for i = 1:2:numel(varargin)
    opts.(varargin{i}) = varargin{i + 1};
  end
  addpath(fullfile(sourceDir, 'toolbox'), fullfile(sourceDir, 'examples'), fullfile(sourceDir, 'bench'));
  addpath(moduleDir);
  if nargin < 3, outFile = ''; end
  blasthreads(1);
  lines = {};
  rows = struct();
  printf('machine: %d cores; %s\n', nproc(), strtrim(evalc('system(''uptime'');')));
  if any(opts.Sections == 1)
    [rows.quality, text] = quality(3);
    lines = [lines, text];
  end
  if any(opts.Sections == 2)
    [rows.nulls, text] = nulls(3);
    lines = [lines, text];
  end
  if any(opts.Sections == 3)
    [rows.level, text] = level();
    lines = [lines, text];
  end
  if any(opts.Sections == 4)
    [rows.unordered, text] = unordered(3);
    lines = [lines, text];
  end
  if any(opts.Sections == 5)
    [rows.huge, text] = against_huge(sourceDir, opts.Draws);
    lines = [lines, text];
  end
  scale = {};
  if any(opts.Sections == 6)
    scale{end + 1} = at_scale(moduleDir, sourceDir, 1000, 3, opts.Workers, false); %#ok<AGROW>
  end
  if any(opts.Sections == 7)
    scale{end + 1} = at_scale(moduleDir, sourceDir, 5000, 4, opts.LargeWorkers, true); %#ok<AGROW>
  end
  if any(opts.Sections == 8)
    scale{end + 1} = at_scale(moduleDir, sourceDir, 20000, 4, opts.LargeWorkers, true); %#ok<AGROW>
  end
  if ~isempty(scale)
    lines{end + 1} = '';
    lines{end + 1} = ['| p | K | n_k | workers x BLAS threads | seconds | half-sample fits | edges per ' ...
                      'variable, chosen (half-samples there) | edge F1 / change F1 | peak memory, GB (one fit) | ' ...
                      'time left (worst ratio) |'];
    lines{end + 1} = '|---|---|---|---|---|---|---|---|---|---|';
    lines = [lines, cellfun(@(r) r.line, scale, 'UniformOutput', false)];
    rows.scale = scale;
  end
  printf('\n%s\n', strjoin(lines, "\n"));
  if ~isempty(outFile)
    fid = fopen(outFile, 'w');
    fprintf(fid, '%s\n', lines{:});
    fclose(fid);
  end
end

function [out, lines] = quality(workers)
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
  names = [selectors, {'grid best', 'stability, w = n_k', 'stability, exhaustive'}];
  nd = size(designs, 1);
  [edgeF1, changeF1, seconds, density] = deal(nan(nd, numel(names)));
  labels = cell(nd, 1);
  index = cell(nd, 2);
  fits = zeros(nd, 2);
  printf('\n1. Quality on planted designs (resampling on %d workers, one BLAS thread each)\n', workers);
  for d = 1:nd
    [p, K, nk, moves, seed] = designs{d, :};
    data = make_layered_data(p, K, nk, seed, 10, moves);
    labels{d} = sprintf('p = %d, K = %d, n_k = %s, %d moved', p, K, mat2str(nk), moves);
    % One kept grid serves eBIC, BIC, AIC and the best point.
    started = tic;
    path = fused_precision_path(data.X, [], [], 'Criterion', 'ebic', 'KeepAll', true, 'Parallel', workers);
    gridTime = toc(started);
    for s = 3:5
      at = least(path.(selectors{s}));
      [edgeF1(d, s), changeF1(d, s)] = scores(path.fits{at(1), at(2)}.Theta, data.Theta);
      density(d, s) = mean(path.fits{at(1), at(2)}.edges) / p;
      seconds(d, s) = gridTime;
    end
    every = zeros(numel(path.fits), 2);
    for i = 1:numel(path.fits)
      [every(i, 1), every(i, 2)] = scores(path.fits{i}.Theta, data.Theta);
    end
    edgeF1(d, 6) = max(every(:, 1));
    changeF1(d, 6) = max(every(:, 2));
    for s = [1, 2, 7, 8]
      args = {'Parallel', workers};
      if s == 2
        args = [args, {'Criterion', 'cv'}]; %#ok<AGROW>
      elseif s == 7
        args = [args, {'Weights', 'samples'}]; %#ok<AGROW>
      elseif s == 8
        args = [args, {'EarlyStop', false, 'SubsampleTolerance', 1e-6}]; %#ok<AGROW>
      end
      started = tic;
      chosen = fused_precision_path(data.X, [], [], args{:});
      seconds(d, s) = toc(started);
      [edgeF1(d, s), changeF1(d, s)] = scores(chosen.fit.Theta, data.Theta);
      density(d, s) = mean(chosen.fit.edges) / p;
      if s == 1 || s == 8
        index{d, 1 + (s == 8)} = chosen.index;
        fits(d, 1 + (s == 8)) = chosen.selection.fits;
      end
    end
    printf('%-52s edge F1 %s\n%-52s change F1 %s\n', labels{d}, sprintf('%6.3f', edgeF1(d, :)), '', ...
           sprintf('%6.3f', changeF1(d, :)));
    fflush(stdout);
  end
  big = cellfun(@(nk) min(nk) >= 80, designs(:, 3));
  lines = {'', '| design | ' , ''};
  lines{2} = ['| design | ', strjoin(names, ' | '), ' |'];
  lines{3} = ['|---|', repmat('---|', 1, numel(names))];
  for d = 1:nd
    cells = arrayfun(@(s) sprintf('%.2f / %.2f', edgeF1(d, s), changeF1(d, s)), 1:numel(names), ...
                     'UniformOutput', false);
    lines{end + 1} = sprintf('| %s | %s |', labels{d}, strjoin(cells, ' | ')); %#ok<AGROW>
  end
  cells = arrayfun(@(s) sprintf('%.2f / %.2f', mean(edgeF1(big, s)), mean(changeF1(big, s))), ...
                   1:numel(names), 'UniformOutput', false);
  lines{end + 1} = sprintf('| **mean, n_k >= 80** | %s |', strjoin(cells, ' | '));
  cells = arrayfun(@(s) sprintf('%.2f', mean(density(:, s))), 1:numel(names), 'UniformOutput', false);
  cells{6} = '-';
  lines{end + 1} = sprintf('| edges per variable (mean) | %s |', strjoin(cells, ' | '));
  cells = arrayfun(@(s) sprintf('%.0f', sum(seconds(:, s))), 1:numel(names), 'UniformOutput', false);
  cells{6} = '-';
  lines{end + 1} = sprintf('| seconds for all %d | %s |', nd, strjoin(cells, ' | '));
  differ = find(~cellfun(@isequal, index(:, 1), index(:, 2)));
  text = sprintf(['\nThe early-stopped default chose the exhaustive computation''s point on %d of %d designs ' ...
                  '(%d half-sample fits against %d)'], nd - numel(differ), nd, sum(fits(:, 1)), sum(fits(:, 2)));
  for d = differ(:).'
    text = sprintf('%s; %s: %s against %s, edge F1 %+.2f, change F1 %+.2f', text, labels{d}, ...
                   mat2str(index{d, 1}), mat2str(index{d, 2}), edgeF1(d, 1) - edgeF1(d, 8), ...
                   changeF1(d, 1) - changeF1(d, 8));
  end
  lines{end + 1} = [text '.'];
  out = struct('labels', {labels}, 'names', {names}, 'edgeF1', edgeF1, 'changeF1', changeF1, ...
               'seconds', seconds, 'index', {index});
end

function [out, lines] = nulls(workers)
  printf('\n2. Identical layers: p = 100, K = 3, 10 draws each of equal and unequal n_k\n');
  cases = {[150 150 150], [60 150 300]};
  lines = {'', '| identical layers | draws with no change reported | changes reported (each draw) | permutation test p-values | edges per variable |', ...
           '|---|---|---|---|---|'};
  out = struct();
  for c = 1:2
    reported = zeros(1, 10);
    pv = nan(1, 10);
    dens = zeros(1, 10);
    for r = 1:10
      data = make_layered_data(100, 3, cases{c}, 100 * c + r, 10, 0);
      path = fused_precision_path(data.X, [], [], 'Parallel', workers);
      reported(r) = sum(path.report.changes);
      if ~isempty(path.selection.layerTest)
        pv(r) = path.selection.layerTest.pValue;
      end
      dens(r) = mean(path.fit.edges) / 100;
    end
    lines{end + 1} = sprintf('| p = 100, K = 3, n_k = %s | %d of 10 | %s | %s | %.2f |', mat2str(cases{c}), ...
                             sum(reported == 0), mat2str(reported), mat2str(pv, 2), mean(dens)); %#ok<AGROW>
    printf('%s\n', lines{end});
    out.(sprintf('case%d', c)) = struct('reported', reported, 'pValues', pv);
  end
end

function [out, lines] = level()
  % Null data: Gaussian rows of one random covariance in every layer, each
  % layer with a mean of its own (and, for 'Standardize', scales of its
  % own); the test as the path runs it (a fit forced to full fusion).
  printf('\n3. The permutation test on null data, 200 data sets each, 99 relabellings, at 0.05\n');
  configs = {30, [100 100 100]; 100, [100 100 100]; 300, [100 100 100]; 100, [60 150 300]; ...
             300, [19 36 23 12]};
  lines = {'', '| p | n_k | p/n_k | rejected, covariances | rejected, correlations (''Standardize'') |', ...
           '|---|---|---|---|---|'};
  out = zeros(size(configs, 1), 2);
  for c = 1:size(configs, 1)
    [p, nk] = configs{c, :};
    for st = [false true]
      rejected = 0;
      for r = 1:200
        randn('state', 1000 * c + r);
        A = randn(p) / sqrt(p);
        L = chol(A * A.' + eye(p)).';
        X = arrayfun(@(n) (L * randn(p, n)).', nk, 'UniformOutput', false);
        scales = ones(1, p);
        for k = 1:numel(X)
          if st
            scales = exp(0.3 * randn(1, p));
          end
          X{k} = bsxfun(@plus, bsxfun(@times, X{k}, scales), randn(1, p));
        end
        path = fused_precision_path(X, 1e3, 1e6, 'Criterion', 'ebic', 'Permutations', 99, ...
                                    'Standardize', st, 'Seed', r);
        rejected = rejected + (path.report.layerTest.pValue <= 0.05);
      end
      out(c, 1 + st) = rejected / 200;
    end
    lines{end + 1} = sprintf('| %d | %s | %.2f | %.3f | %.3f |', p, mat2str(nk), p / mean(nk), out(c, 1), ...
                             out(c, 2)); %#ok<AGROW>
    printf('%s\n', lines{end});
    fflush(stdout);
  end
end

function [out, lines] = unordered(workers)
  printf('\n4. Conditions without an order: K = 4, layers A B A B, p = 100, n_k = 150, 5 draws\n');
  fusions = {'chain', 'all', 'group'};
  [f1, secs, dens] = deal(zeros(5, 3));
  for r = 1:5
    d = make_layered_data(100, 2, [150 150], 400 + r, 10, 10);
    randn('state', 400 + r);
    X = cell(1, 4);
    for k = 1:4
      T = d.Theta(:, :, 2 - mod(k, 2));
      Z = randn(150, 100) * chol(inv(T));
      X{k} = bsxfun(@minus, Z, mean(Z, 1));
    end
    truth = d.Theta(:, :, [1 2 1 2]);
    for f = 1:3
      started = tic;
      path = fused_precision_path(X, [], [], 'Fusion', fusions{f}, 'Parallel', workers);
      secs(r, f) = toc(started);
      f1(r, f) = pair_change_f1(path.fit.Theta, truth, fusions{f});
      dens(r, f) = mean(path.fit.edges) / 100;
    end
    printf('draw %d: change F1 %s, seconds %s\n', r, mat2str(f1(r, :), 2), mat2str(secs(r, :), 3));
    fflush(stdout);
  end
  lines = {'', '| K = 4, A B A B, p = 100, n_k = 150 (5 draws) | change F1 over every pair of layers (mean, min-max) | seconds (mean) | edges per variable |', ...
           '|---|---|---|---|'};
  for f = 1:3
    lines{end + 1} = sprintf('| ''Fusion'', ''%s'' | %.2f (%.2f-%.2f) | %.1f | %.2f |', fusions{f}, ...
                             mean(f1(:, f)), min(f1(:, f)), max(f1(:, f)), mean(secs(:, f)), ...
                             mean(dens(:, f))); %#ok<AGROW>
  end
  out = struct('f1', f1, 'seconds', secs);
end

function [out, lines] = against_huge(sourceDir, draws)
  printf('\n5. p = 500, K = 3, n_k = 200, 20%% of the edges moved: serial, one BLAS thread, against huge per layer\n');
  lines = {'', ['| p = 500, K = 3, n_k = 200 | ours, s | huge.select StARS per layer, s | ours / huge | ' ...
                'edges per variable, ours / huge | edge F1, ours / huge | change F1, ours / huge | half-sample fits |'], ...
           '|---|---|---|---|---|---|---|---|'};
  out = [];
  for seed = draws
    first = make_layered_data(500, 3, [200 200 200], seed, 10, 0);
    moves = round(0.2 * nnz(tril(first.Theta(:, :, 1), -1)));
    data = make_layered_data(500, 3, [200 200 200], seed, 10, moves);
    started = tic;
    text = evalc('path = fused_precision_path(data.X, [], []);');
    ours = toc(started);
    [fe, fc] = scores(path.fit.Theta, data.Theta);
    [hugeTime, A] = huge_per_layer(sourceDir, data.X);
    [he, hc] = scores(A, data.Theta);
    worst = worst_estimate(text);
    lines{end + 1} = sprintf('| seed %d, %d moved | %.1f | %.1f | %.2f | %.2f / %.2f | %.2f / %.2f | %.2f / %.2f | %d |', ...
                             seed, moves, ours, hugeTime, ours / hugeTime, mean(path.fit.edges) / 500, ...
                             nnz(tril(A(:, :, 1), -1)) / 500, fe, he, fc, hc, path.selection.fits); %#ok<AGROW>
    printf('%s (time-left estimates: worst ratio %.2f)\n', lines{end}, worst);
    fflush(stdout);
    out(end + 1, :) = [ours, hugeTime, fe, fc, he, hc, worst]; %#ok<AGROW>
  end
end

function [seconds, A] = huge_per_layer(sourceDir, X)
  % huge.select StARS on each layer in R, timed there.
  [K, p] = deal(numel(X), size(X{1}, 2));
  in = [tempname() '.bin'];
  out = [tempname() '.bin'];
  fid = fopen(in, 'w', 'ieee-le');
  fwrite(fid, [K, p], 'double');
  for k = 1:K
    fwrite(fid, size(X{k}, 1), 'double');
    fwrite(fid, X{k}, 'double');
  end
  fclose(fid);
  status = system(sprintf('OPENBLAS_NUM_THREADS=1 Rscript %s %s %s', ...
                          fullfile(sourceDir, 'bench', 'selection_peer.R'), in, out));
  if status ~= 0
    error('selection_bench:peer', 'Rscript selection_peer.R failed (is r-cran-huge installed?)');
  end
  fid = fopen(out, 'r', 'ieee-le');
  A = zeros(p, p, K);
  seconds = 0;
  for k = 1:K
    seconds = seconds + fread(fid, 1, 'double');
    fread(fid, 1, 'double');
    A(:, :, k) = reshape(fread(fid, p * p, 'double'), p, p);
  end
  fclose(fid);
  delete(in);
  delete(out);
end

function r = at_scale(moduleDir, sourceDir, p, K, workers, separate)
  % The default selection at p (and with SEPARATE, in a session of its own
  % with the peak memory of its process group, against one fit's there).
  nk = repmat(200, 1, K);
  % From p = 5000 on, the whole machine: the workers share its cores as
  % BLAS threads (the dense blocks of the half-samples are then large).
  threads = 1;
  if p >= 5000
    threads = max(1, floor(nproc() / workers));
  end
  printf('\n%d. p = %d, K = %d, n_k = 200 on %d workers of %d BLAS threads\n', ...
         5 + (p >= 1000) + (p >= 5000) + (p >= 20000), p, K, workers, threads);
  fflush(stdout);
  folder = tempname();
  mkdir(folder);
  script = fullfile(folder, 'run.m');
  result = fullfile(folder, 'result.mat');
  fid = fopen(script, 'w');
  fprintf(fid, ['addpath(''%s'', ''%s'', ''%s''); addpath(''%s''); blasthreads(%d);\n' ...
                'data = layered_blocks(%d, %d, %s, 7, 0.2);\n' ...
                'started = tic; text = evalc(''path = fused_precision_path(data.X, [], [], ''''Parallel'''', %d);'');\n' ...
                'seconds = toc(started); fit = path.fit; edges = mean(fit.edges) / %d;\n' ...
                'index = path.index; fits = path.selection.fits; l1 = path.lambda1(index(1)); l2 = path.lambda2(index(2));\n' ...
                'halves = mean(cellfun(@(F) full(sum(F(:))), path.selection.edgeFrequency)) / %d;\n' ...
                'truth = data.Theta; save(''-binary'', ''%s'', ''seconds'', ''text'', ''edges'', ''halves'', ''index'', ''fits'', ''l1'', ''l2'');\n' ...
                'est = fit.Theta; save(''-binary'', ''%s.fit'', ''est'', ''truth'');\n'], ...
          fullfile(sourceDir, 'toolbox'), fullfile(sourceDir, 'examples'), fullfile(sourceDir, 'bench'), ...
          moduleDir, threads, p, K, mat2str(nk), workers, p, p, result, result);
  fclose(fid);
  [peak, printed] = run_measured(sourceDir, script);
  R = load(result);
  F = load([result '.fit']);
  [fe, fc] = scores(F.est, F.truth);
  onePeak = NaN;
  if separate
    % One fit at the chosen weights, alone, in a session of its own.
    fid = fopen(script, 'w');
    fprintf(fid, ['addpath(''%s'', ''%s''); addpath(''%s''); blasthreads(1);\n' ...
                  'data = layered_blocks(%d, %d, %s, 7, 0.2);\n' ...
                  'fit = fused_precision(data.X, %.17g, %.17g, ''Weights'', ''sqrt'');\n'], ...
            fullfile(sourceDir, 'toolbox'), fullfile(sourceDir, 'bench'), moduleDir, p, K, mat2str(nk), R.l1, R.l2);
    fclose(fid);
    onePeak = run_measured(sourceDir, script);
  end
  % On workers the first one prints the selection's progress to the
  % session's terminal, outside the evalc of the run: both are read.
  worst = worst_estimate([R.text, sprintf('\n'), printed]);
  r.line = sprintf('| %d | %d | 200 each | %d x %d | %.0f | %d | %.2f (%.2f) | %.2f / %.2f | %.2f (%.2f) | %.2f |', ...
                   p, K, workers, threads, R.seconds, R.fits, R.edges, R.halves, fe, fc, peak / 2^20, ...
                   onePeak / 2^20, worst);
  r.seconds = R.seconds;
  printf('%s\n', r.line);
  fflush(stdout);
  confirm_recursive_rmdir(false, 'local');
  rmdir(folder, 's');
end

function [kb, text] = run_measured(sourceDir, script)
  [status, text] = system(sprintf('%s octave-cli --no-gui --norc --no-history --quiet --no-window-system %s 2>&1', ...
                                  fullfile(sourceDir, 'bench', 'peak_memory.sh'), script));
  kb = str2double(regexp(text, 'peak_rss_kb (\d+)', 'tokens', 'once'));
  if status ~= 0 || isnan(kb)
    error('selection_bench:run', 'the measured run failed:\n%s', text);
  end
end

function worst = worst_estimate(text)
  % Progress lines end in "about T left in this stage (E s)": for each
  % stage, the estimates made after its first tenth against the time it
  % then took; the worst ratio either way (1 is exact).
  worst = NaN;
  rows = strsplit(strrep(text, sprintf('\r'), sprintf('\n')), sprintf('\n'));
  [stages, at, left] = deal({}, [], []);
  for r = 1:numel(rows)
    head = regexp(rows{r}, '^fused_precision_path: ([^,]+),.*\(([\d.]+) s\)\s*$', 'tokens', 'once');
    if isempty(head)
      continue;
    end
    est = regexp(rows{r}, 'about ([\d.]+) (s|min|h) left in this stage', 'tokens', 'once');
    stages{end + 1} = head{1}; %#ok<AGROW>
    at(end + 1) = str2double(head{2}); %#ok<AGROW>
    left(end + 1) = NaN; %#ok<AGROW>
    if ~isempty(est)
      left(end) = str2double(est{1}) * unit(est{2});
    end
  end
  if isempty(stages)
    return;
  end
  worst = 1;
  for s = unique(stages)
    in = find(strcmp(stages, s{1}));
    [first, last] = deal(at(in(1)), at(in(end)));
    span = last - first;
    for i = in
      if at(i) - first >= 0.1 * span && isfinite(left(i)) && span > 2
        actual = last - at(i);
        ratio = max(left(i), 1) / max(actual, 1);
        worst = max(worst, max(ratio, 1 / ratio));
      end
    end
  end
end

function u = unit(text)
  u = 1;
  if strcmp(text, 'min')
    u = 60;
  elseif strcmp(text, 'h')
    u = 3600;
  end
end

function f = pair_change_f1(Theta, truth, fusion) %#ok<INUSD>
  % Changes over every pair of layers: estimated where the values differ
  % (for 'group', where one layer has the edge and the other not), planted
  % where the true values differ.
  [p, ~, K] = size(truth);
  low = tril(true(p), -1);
  [hits, est, tru] = deal(0);
  for a = 1:K
    for b = a + 1:K
      A = full(layer(Theta, a));
      B = full(layer(Theta, b));
      if strcmp(fusion, 'group')
        e = xor(A(low) ~= 0, B(low) ~= 0);
      else
        e = A(low) ~= B(low);
      end
      t = truth(:, :, a) ~= truth(:, :, b);
      t = t(low);
      hits = hits + nnz(e & t);
      est = est + nnz(e);
      tru = tru + nnz(t);
    end
  end
  f = 2 * hits / max(1, est + tru);
end

function at = least(values)
  [~, i] = min(values(:));
  [a, b] = ind2sub(size(values), i);
  at = [a, b];
end

function [fe, fc] = scores(Theta, Truth)
  % Edge F1 and change F1 of consecutive layers; either argument a stack or
  % a cell of sparse layers.
  if iscell(Truth)
    K = numel(Truth);
    p = size(Truth{1}, 1);
  else
    [p, ~, K] = size(Truth);
  end
  [tpE, nE, nT, tpC, nC, nTC] = deal(0);
  for k = 1:K
    A = tril(sparse(layer(Theta, k)), -1);
    B = tril(sparse(layer(Truth, k)), -1);
    tpE = tpE + nnz(A & B);
    nE = nE + nnz(A);
    nT = nT + nnz(B);
    if k < K
      A2 = tril(sparse(layer(Theta, k + 1)), -1);
      B2 = tril(sparse(layer(Truth, k + 1)), -1);
      C = (A2 - A) ~= 0;
      TC = (B2 - B) ~= 0;
      tpC = tpC + nnz(C & TC);
      nC = nC + nnz(C);
      nTC = nTC + nnz(TC);
    end
  end
  fe = 2 * tpE / max(1, nE + nT);
  fc = 2 * tpC / max(1, nC + nTC);
end

function T = layer(T, k)
  % Layer k of a stack or of a cell of sparse layers.
  if iscell(T), T = T{k}; else, T = T(:, :, k); end
end
