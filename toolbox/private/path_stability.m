function result = path_stability(fn, X, problem, grid, opts, progress)
% PATH_STABILITY  The grid point that stability selection (StARS) chooses, fitting no more than it needs.
%
%   RESULT = PATH_STABILITY(FN, X, PROBLEM, GRID, OPTS, PROGRESS) draws
%   opts.Subsamples half-samples of every layer of X (floor(n_k/2) rows
%   without replacement, by SELECTION_STREAM from opts.Seed), fits them and
%   measures how unstable the selected sets are (Liu, Roeder and
%   Wasserman's StARS): with theta the share of the subsamples that select
%   an item, the edge instability is the mean of 2*theta*(1-theta) over the
%   possible edges (i<j, k; beyond opts.StarsVariables variables the sum
%   over p*(StarsVariables-1)/2 pairs a layer), made monotone from the
%   large weights down
%   (the running maximum); the change instability is SELECTION_CHANGES's.
%   Three steps, each the smallest weight whose instability stays at most
%   beta = opts.StarsBeta:
%     A. lambda1 along its grid with the layers fused into one (the pooled
%        graphical lasso, FUSED_FIT; with a lambda2 grid given, at its
%        largest value);
%     B. lambda2 along its grid at that lambda1, by the changes (between
%        the layer pairs of SELECTION_LAYER_PAIRS), but only where the
%        permutation test of the layer labels (LAYER_PERMUTATION_TEST, with
%        opts.Permutations relabellings) finds the layers different at the
%        level 0.05: otherwise the choice is the fully fused fit, so that
%        layers that do not differ are reported fused whatever noise the
%        half-samples show;
%     C. lambda1 along its grid again at the chosen lambda2, by the edges.
%   Each step walks its grid from the large weights down, the half-samples
%   together point by point (SELECTION_SWEEP), each from its own fit at the
%   point before. Once the running maximum has crossed beta no later point
%   can be chosen, so the step stops there (opts.EarlyStop; false walks
%   every point and chooses the same point). The dense, costly end of the
%   grids is then never fitted.
%
%   GRID has lambda1s (decreasing), lambda1Max, autoLambda1 and lambda2s
%   ([] for the automatic grid, which is made at the lambda1 of step A: it
%   starts 5% above the least lambda2 that fuses the full data's fit there,
%   PATH_FUSION_BOUND, and falls over two decades to 0). While a step runs
%   off the bottom of an automatic lambda1 grid without crossing beta, the
%   grid goes three log steps further down (at most three times, not below
%   1e-3*lambda1Max). PROGRESS is PATH_PROGRESS's clock.
%
%   RESULT has index ([i, j]), lambda1s and lambda2s (as extended and
%   made), lambda2Fuse (NaN when the lambda2 grid was given), extensions,
%   selection (method, description, subsamples, beta, the instabilities
%   per grid point, NaN where not fitted: edgeInstabilityFused (step A),
%   changeInstability (B), edgeInstability (C); fusedIndex (step A's
%   choice); layerTest; edgeFrequency and changeFrequency at the chosen
%   point, 1-by-K and 1-by-(K-1) cells of sparse lower triangles
%   (consecutive layers), changePairs and changePairFrequency (every pair
%   the penalty compares); rows, the half-samples' rows; fits, the
%   half-sample fits made; seconds, those of steps A, the lambda2 grid, B
%   and C) and progress.
  K = problem.K;
  beta = opts.StarsBeta;
  B = opts.Subsamples;
  run = selection_setup(fn, X, problem, opts);
  % A Ctrl-C keeps the selection's finished points (PATH_PARTIAL); the
  % guard is here, in a function without nested functions, so that Octave
  % runs it when an interrupt unwinds.
  path_partial('open', 'the stability selection');
  guard = onCleanup(@() path_partial('keep')); %#ok<NASGU>
  run.progress = progress;
  lambda1s = grid.lambda1s;
  autoLambda2 = isempty(grid.lambda2s);
  extensions = 0;

  % A: lambda1 with the layers fused.
  if autoLambda2 || K == 1
    l2A = Inf;
  else
    l2A = grid.lambda2s(1);
  end
  if K == 1
    l2A = 0;
  end
  seconds = zeros(1, 4);
  clock = tic;
  [A, lambda1s, extensions, run] = sweep_lambda1(run, lambda1s, l2A, [], grid, extensions, 'A');
  iA = A.choice;
  seconds(1) = toc(clock);
  clock = tic;

  % The lambda2 grid at that lambda1.
  bound = NaN;
  if K == 1
    lambda2s = 0;
  elseif autoLambda2
    % A penalty that empties rather than fuses at large lambda2 ('group')
    % takes its bound at the empty fit.
    F = [];
    if ~fusion_kind(problem.penalty.fusion).bounding
      F = fused_fit(fn, problem, lambda1s(iA), run.solveOpts, []);
    end
    bound = path_fusion_bound(problem, F, lambda1s(iA));
    lambda2s = path_lambda2_grid(bound, lambda1s(iA), opts.NumLambda2, problem.penalty.fusion);
  else
    lambda2s = grid.lambda2s;
  end
  n2 = numel(lambda2s);
  seconds(2) = toc(clock);
  clock = tic;

  % Whether the layers differ at all: the changes are looked for only where
  % the permutation test of the layer labels says they do, so that layers
  % that do not differ are reported fused (at most opts' level of the
  % times, whatever the noise the half-samples show).
  test = [];
  if K > 1 && opts.Permutations > 0 && ~any(cellfun(@(x) any(isnan(x(:))), X))
    test = layer_permutation_test(X, opts.Standardize, opts.Permutations, mod(opts.Seed, 2147483646) + 1);
  end
  differ = isempty(test) || test.pValue <= run.level;

  % B: lambda2 by the changes, from the fit of step A at its choice.
  changeB = nan(1, n2);
  jB = 1;
  Bsweep = [];
  if K > 1 && n2 > 1 && differ
    [Bsweep, run] = sweep_lambda2(run, lambda1s(iA), lambda2s, A, autoLambda2);
    changeB = Bsweep.D;
    jB = Bsweep.choice;
  end
  seconds(3) = toc(clock);
  clock = tic;

  % C: lambda1 again at that fusion; the point of step A's lambda1 is step
  % B's own fit there.
  C = A;
  if jB > 1
    known = struct('at', iA, 'outs', {Bsweep.outs}, 'starts', {Bsweep.starts});
    [C, lambda1s, extensions, run] = sweep_lambda1(run, lambda1s, lambda2s(jB), known, grid, extensions, 'C');
  end
  iC = C.choice;
  n1 = numel(lambda1s);
  seconds(4) = toc(clock);

  result = struct();
  result.index = [iC, jB];
  result.lambda1s = lambda1s;
  result.lambda2s = lambda2s;
  result.lambda2Fuse = bound;
  result.extensions = extensions;
  selection = struct();
  selection.method = 'stability';
  selection.description = sprintf(['StARS on %d half-samples of each layer: lambda1 the smallest whose edge ' ...
                                   'instability stays <= %g, lambda2 the smallest whose change ' ...
                                   'instability stays <= %g where the permutation test of the layer ' ...
                                   'labels finds that the layers differ (p <= %g)'], B, beta, beta, run.level);
  if problem.p > opts.StarsVariables
    selection.description = sprintf('%s; the instabilities per variable as at %g variables', ...
                                    selection.description, opts.StarsVariables);
  end
  selection.subsamples = B;
  selection.beta = beta;
  selection.fusedIndex = iA;
  selection.layerTest = test;
  selection.edgeInstabilityFused = padded(cummax(A.D), n1);
  selection.changeInstability = padded(cummax(changeB(~isnan(changeB))), n2).';
  selection.edgeInstability = padded(cummax(C.D), n1);
  selection.edgeFrequency = frequencies(C.outs, 'edges', problem.p, K);
  selection.changePairs = run.layerPairs;
  selection.changePairFrequency = frequencies(C.outs, 'changes', problem.p, size(run.layerPairs, 2));
  % Consecutive layers, as the readers of a fit take them.
  consecutive = arrayfun(@(k) find(run.layerPairs(1, :) == k & run.layerPairs(2, :) == k + 1), 1:K - 1);
  selection.changeFrequency = selection.changePairFrequency(consecutive);
  selection.rows = run.rows;
  selection.fits = run.fits;
  selection.seconds = seconds;
  result.selection = selection;
  result.progress = run.progress;
  path_partial('close');
end

function [sweep, lambda1s, extensions, run] = sweep_lambda1(run, lambda1s, lambda2, known, grid, extensions, stage)
  % lambda1 from the top of its grid down at one lambda2, every half-sample
  % in step; the choice the last point whose running maximum of the edge
  % instability stays within beta. The extensions the grid may still take
  % are walked as segments of their own (SELECTION_SWEEP).
  what = 'edges with the layers fused';
  if stage == 'C'
    what = 'edges at the chosen lambda2';
  end
  run.progress = path_progress('stage', run.progress, sprintf('stability selection %s, %s', stage, what), NaN);
  full = lambda1s;
  segments = numel(full);
  more = extensions;
  while true
    [longer, extended] = path_extend_lambda1(full, grid, more, numel(full));
    if ~extended
      break;
    end
    full = longer;
    segments(end + 1) = numel(full); %#ok<AGROW>
    more = more + 1;
  end
  labels = arrayfun(@(i) sprintf('lambda1 %d (%.4g)', i, full(i)), 1:numel(full), 'UniformOutput', false);
  starts = cell(1, run.B);
  [sweep, run] = walk(run, full, repmat(lambda2, 1, numel(full)), segments, 'edges', run.K * run.pairs, ...
                      starts, known, stage, labels);
  used = find(segments >= numel(sweep.D), 1);
  lambda1s = full(1:segments(used));
  extensions = extensions + used - 1;
end

function [sweep, run] = sweep_lambda2(run, lambda1, lambda2s, A, auto)
  % lambda2 from the top of its grid down at the lambda1 of step A, by the
  % changes. With an automatic grid the first point is fitted from step
  % A's fused fits; with a given grid it is step A's point itself.
  n2 = numel(lambda2s);
  run.progress = path_progress('stage', run.progress, 'stability selection B, changes', NaN);
  known = [];
  if ~auto
    known = struct('at', 1, 'outs', {A.outs}, 'starts', {A.starts});
  end
  labels = arrayfun(@(j) sprintf('lambda2 %d (%.4g)', j, lambda2s(j)), 1:n2, 'UniformOutput', false);
  [sweep, run] = walk(run, repmat(lambda1, 1, n2), lambda2s, n2, 'changes', size(run.layerPairs, 2) * run.pairs, ...
                      A.starts, known, 'B', labels);
  sweep.D = [sweep.D, nan(1, n2 - numel(sweep.D))];
end

function [sweep, run] = walk(run, lambda1, lambda2, segments, field, items, starts, known, step, labels)
  % SELECTION_SWEEP on every half-sample: here (also for the cluster, whose
  % servers take each point's fits, and MATLAB's parfor), or in Octave on
  % parallel workers that walk shares of the half-samples together.
  B = run.B;
  workers = run.opts.Parallel;
  ctrl = struct('lambda1', lambda1, 'lambda2', lambda2, 'segments', segments, 'field', field, ...
                'items', items, 'beta', run.beta, 'early', run.early, 'B', B, 'K', run.K, 'p', run.p, ...
                'scale', run.scale, 'folder', '', 'worker', 1, 'workers', 1, 'shares', {{1:B}}, ...
                'labels', {labels}, 'step', step, 'fitsBefore', run.fits, 'progress', run.progress, ...
                'remote', 0);
  octave = exist('OCTAVE_VERSION', 'builtin');
  local = isnumeric(workers) && workers > 1 && B > 1;
  if isa(workers, 'pconnections')
    ctrl.remote = workers;
  elseif local && ~octave
    ctrl.remote = workers;
  end
  if ~(local && octave)
    sweep = selection_sweep(share_of(run, 1:B, starts, known), run.fn, run.opts, 0, ctrl);
    run.bounds = sweep.bounds;
  else
    W = min(workers, B);
    edges = round(linspace(0, B, W + 1));
    ctrl.shares = arrayfun(@(w) edges(w) + 1:edges(w + 1), 1:W, 'UniformOutput', false);
    ctrl.workers = W;
    ctrl.folder = tempname();
    mkdir(ctrl.folder);
    % On an error too, the points the workers finished are read back before
    % their folder goes.
    cleanup = onCleanup(@() leave_folder(ctrl.folder)); %#ok<NASGU>
    path_partial('folder', ctrl.folder);
    jobs = cell(1, W);
    for w = 1:W
      c = ctrl;
      c.worker = w;
      jobs{w} = struct('share', share_of(run, ctrl.shares{w}, starts, known), 'ctrl', c);
    end
    threads = blas_threads('workers', W);
    work = @selection_sweep;
    parts = parallel_map(run.fn, @(in) work(in.share, run.fn, run.opts, threads, in.ctrl), jobs, W);
    path_partial('folder', '');
    sweep = parts{1};
    sweep.starts = [parts{1}.starts, cell(1, B - numel(parts{1}.starts))];
    sweep.fits = 0;
    for w = 1:W
      sweep.starts(ctrl.shares{w}) = parts{w}.starts;
      sweep.fits = sweep.fits + parts{w}.fits;
      run.bounds(ctrl.shares{w}) = parts{w}.bounds;
    end
  end
  run.fits = run.fits + sweep.fits;
  run.progress = sweep.progress;
end

function share = share_of(run, members, starts, known)
  inputs = cell(1, numel(members));
  for m = 1:numel(members)
    b = members(m);
    problem = [];
    X = run.subsets{b};
    if ~isempty(run.problems)
      problem = run.problems{b};
      if ~isa(run.opts.Parallel, 'pconnections')
        X = {};   % a cluster's servers take the rows themselves
      end
    end
    inputs{m} = struct('X', {X}, 'problem', problem);
  end
  if ~isempty(known)
    known = struct('at', known.at, 'outs', {known.outs(members)}, 'starts', {known.starts(members)});
  end
  share = struct('members', members, 'inputs', {inputs}, 'starts', {starts(members)}, 'known', known, ...
                 'bounds', {run.bounds(members)});
end

function leave_folder(folder)
  path_partial('folder', '');
  remove_folder(folder);
end

function remove_folder(folder)
  confirm_recursive_rmdir(false, 'local');
  if exist(folder, 'dir')
    rmdir(folder, 's');
  end
end

function F = frequencies(outs, field, p, layers)
  F = cell(1, layers);
  for k = 1:layers
    idx = cellfun(@(o) o.(field){k}(:), outs, 'UniformOutput', false);
    idx = vertcat(idx{:}, zeros(0, 1));
    [u, ~, c] = unique(idx);
    [r, q] = ind2sub([p, p], u);
    F{k} = sparse(r, q, accumarray(c(:), 1, [numel(u), 1]) / numel(outs), p, p);
  end
end

function v = padded(D, n)
  v = nan(n, 1);
  v(1:numel(D)) = D;
end
