function path = fused_precision_path(data, lambda1s, lambda2s, varargin)
% FUSED_PRECISION_PATH  Fits along a grid of weights, scored for model selection.
%
%   PATH = FUSED_PRECISION_PATH(X, lambda1s, lambda2s)
%   PATH = FUSED_PRECISION_PATH(X, lambda1s, lambda2s, 'Name', value, ...)
%   PATH = FUSED_PRECISION_PATH(S, lambda1s, lambda2s, 'SampleSizes', nk, ...)
%   PATH = FUSED_PRECISION_PATH(X, [], [])        (the grids chosen from the data)
%
%   Fits the problem of FUSED_PRECISION at every pair (lambda1s(i),
%   lambda2s(j)) of the two grids, scores each fit by AIC, BIC and eBIC, and
%   returns the table of scores with the fit the chosen selector prefers:
%   by default stability selection (below), which resamples the data. The
%   data forms and the options of FUSED_PRECISION apply, but 'Start'
%   (among them 'VariableNames', 'LayerNames' and 'Missing'; every fit the
%   path returns carries the names and missing counts; and 'Fusion',
%   'PenalizeDiagonal' and 'PenaltyWeights', see the degrees of freedom);
%   'Weights' defaults to 'sqrt' here (w_k = sqrt(n_k), measured the best
%   on layers of unequal size; see docs/selection.md).
%
%   The grids are fitted from large weights to small: lambda2 from the
%   largest down, and for each lambda2, lambda1 from the largest down, each
%   fit warm-started from its neighbour (the previous lambda1, or for the
%   first lambda1 the fit at the previous lambda2). Each grid is sorted into
%   decreasing order; it must hold distinct finite values >= 0.
%
%   The automatic grids. An entry (i,j) has no edge in any layer when zero
%   is its optimal layer vector, and SCREENING finds where the gradient at
%   zero, y_k = w_k*S_k(i,j), allows that: for every run of consecutive
%   layers s..e,
%     |y_s + ... + y_e| <= lambda1*(e-s+1) + lambda2*(ends of the run with
%                          a neighbouring layer outside it).
%   So no entry has an edge exactly when
%     lambda1 >= lambda1Max = max over pairs i~=j and runs s..e of
%                 (|y_s + ... + y_e| - lambda2*ends) / (e-s+1),
%   which at lambda2 = 0 is max_{k, i~=j} w_k*|S_k(i,j)| (a run's mean never
%   exceeds its largest member). lambda1Max is taken at the smallest lambda2
%   of the grid, so the first lambda1 leaves no edge at every lambda2. An
%   empty lambda1s is 'NumLambda1' values log-spaced from lambda1Max down to
%   'Lambda1Ratio'*lambda1Max; while the choice sits at its smallest value
%   the grid goes three log steps further down (at most three times, not
%   below 1e-3*lambda1Max; PATH.report.extensions counts them).
%   An empty lambda2s starts at 1.05*lambda2Fuse, where lambda2Fuse is the
%   smallest lambda2 at which the fit of every lambda1 of the grid is fully
%   fused (Theta_1 = ... = Theta_K). It is found from the fully fused fit F
%   (one graphical lasso of sum_k w_k*S_k / sum_k w_k with penalty
%   K*lambda1) and its gradients G_k = w_k*(S_k - inv(F)): where F(i,j) ~= 0
%   the partial sums of the centred layer vector G_k(i,j) - mean_k G_k(i,j)
%   must stay within lambda2, where F(i,j) = 0 the run condition above
%   holds with y = G. Then 'NumLambda2'-2 more values log-spaced down to
%   0.01 of the top, and 0 (just 0 when K = 1).
%
%   The selectors ('Criterion'):
%     'stability'  (default with data) StARS (Liu, Roeder and Wasserman
%                  2010) on 'Subsamples' half-samples of every layer
%                  (floor(n_k/2) rows without replacement; Meinshausen and
%                  Buehlmann 2010), each refitted with the weights scaled by
%                  mean(w_sub)/mean(w) so that the penalty per sample is the
%                  full data's. For a set of items (the edges (i<j, k), or
%                  the changes: pairs i<j whose value differs between layers
%                  k and k+1) and theta the share of the subsamples selecting
%                  each, the instability is the mean of 2*theta*(1-theta)
%                  over all possible items, made monotone from the large
%                  weights down. lambda1 is the smallest whose edge
%                  instability stays <= 'StarsBeta' with the layers fused
%                  (at the largest lambda2); lambda2 the smallest whose change
%                  instability stays <= StarsBeta at that lambda1; lambda1
%                  is then chosen again, so, at that lambda2. The full data
%                  are fitted at the chosen point; PATH.selection holds the
%                  instabilities and the share of subsamples that selected
%                  each edge and change there.
%     'cv'         'Folds'-fold cross-validation: the grid is fitted on all
%                  folds but one, and the largest sum of the held-out
%                  Gaussian log-likelihood chooses (PATH.selection.cv).
%     'ebic'       (default with a covariance stack, which cannot be
%                  resampled) 'bic', 'aic': the least value of the criterion
%                  below.
%   Measured on planted designs in docs/selection.md: stability selection
%   recovers the changes about as well as the best point of the grid (picked
%   with the truth); eBIC often fuses completely, AIC and cv choose dense fits.
%
%   The criteria. With the Gaussian log-likelihood (up to a constant)
%     L = sum_k n_k/2 * (log det Theta_k - trace(S_k*Theta_k))
%   (S_k the correlations with 'Standardize'), and the degrees of freedom
%   counted per entry: the number of distinct non-zero values of its layer
%   vector Theta_1(i,j), ..., Theta_K(i,j), for every pair i<j (the diagonal
%   is not counted); a value that m layers share counts 1/m in each, which
%   gives df_k per layer and df = sum_k df_k. Then
%     AIC  = -2*L + 2*df
%     BIC  = -2*L + sum_k log(n_k)*df_k
%     eBIC = BIC + 4*gamma*log(p)*df
%   With no fusion (all values distinct) df_k is the edge count of layer k.
%   The count is the same for 'Fusion', 'all' (values equal in any layers,
%   not only in neighbours, are shared); for 'Fusion', 'group', which does
%   not fuse values, df_k is the edge count of layer k. 'PenaltyWeights'
%   and 'PenalizeDiagonal' leave the count as it is (the diagonal is not
%   counted). The automatic lambda1Max of a penalty other than the default
%   chain is the one at lambda2 = 0, the largest w_k*|S_k(i,j)|/c_k(i,j)
%   over k and pairs with 0 < c_k(i,j) < Inf, which leaves no removable
%   edge at any lambda2 (pairs with c_k(i,j) = 0 keep theirs).
%
%   Options beyond those of FUSED_PRECISION (case-insensitive):
%     'Criterion'     'stability' (default with data X), 'cv', 'ebic'
%                     (default with a covariance stack), 'bic' or 'aic'
%     'EBICGamma'     gamma of eBIC, in [0, 1] (default 0.5)
%     'Subsamples'    half-samples of stability selection (default 20)
%     'StarsBeta'     instability bound of stability selection, in (0, 0.5)
%                     (default 0.05)
%     'Folds'         folds of 'cv' (default 5)
%     'Seed'          whole number >= 0 seeding the subsamples, folds and
%                     permutations (default 1); a generator of the path's
%                     own draws them, the caller's rand state is untouched
%     'Permutations'  relabellings of the permutation test run when the
%                     chosen fit is fully fused (default 200; 0: no test)
%     'KeepAll'       false (default): keep only the chosen fit; true keeps
%                     every fit in PATH.fits (memory: two p-by-p-by-K arrays
%                     per grid point)
%     'NumLambda1'    points of the automatic lambda1 grid (default 10)
%     'NumLambda2'    points of the automatic lambda2 grid (default 9)
%     'Lambda1Ratio'  smallest over largest automatic lambda1 (default 0.1)
%     'Verbose'       false (default); true prints one line per grid point
%                     with its number out of the total and an estimate of
%                     the time left
%     'Parallel'      1 (default), or N > 1 workers: the path fits the
%                     first lambda1 of every lambda2 here, then each lambda2
%                     column, a chain of warm starts, on a worker of its
%                     own (the blocks of a fit one after another). The path
%                     equals the serial one bit for bit when the serial run
%                     has the workers' BLAS thread count (see
%                     FUSED_PRECISION); with one lambda2, or the connections
%                     of PCONNECT, the workers solve the blocks of each fit.
%                     Verbose lines then come from the workers, per column.
%                     Stability selection and cv run their resampled data
%                     sets on the workers, one data set each.
%
%   PATH is a struct with the fields
%     lambda1, lambda2    the grids as fitted (decreasing), 1-by-n1, 1-by-n2
%     lambda1Max          the largest useful lambda1, derived above
%     lambda2Fuse         the fusion bound over the lambda1 grid (NaN for K = 1)
%     aic, bic, ebic      n1-by-n2 scores
%     loglik, df          n1-by-n2 likelihood term L and degrees of freedom
%     edges               n1-by-n2-by-K edges per layer (pairs i<j)
%     iterations, fitTime n1-by-n2 per fit (fitTime in seconds)
%     converged           n1-by-n2 logical
%     blocks, largestBlock  n1-by-n2 number of blocks and largest block size
%     criterion, ebicGamma  the selector used and eBIC's gamma
%     index               [i, j]: the chosen point (for the information
%                         criteria the least value, the larger weights on a
%                         tie)
%     selection           what the selector measured: method, description
%                         and, for 'stability', subsamples, beta,
%                         edgeInstabilityFused (n1, at the largest lambda2),
%                         changeInstability (n2), edgeInstability (n1, at the
%                         chosen lambda2), edgeFrequency and changeFrequency
%                         (1-by-K and 1-by-(K-1) cells of sparse lower
%                         triangles); for 'cv', folds, cv (n1-by-n2) and
%                         foldOf (1-by-K cell: the fold of every row)
%     report              what the choice says: onEdge (the grid edges it lies
%                         on; an end that already gives the empty graph or
%                         complete fusion is none), emptyGraph, layerPairs
%                         (2-by-m: consecutive layers for 'Fusion' 'chain',
%                         every pair for 'all' and 'group'), changes (1-by-m:
%                         edges that appear, vanish or change value between
%                         them; for 'group' that appear or vanish: the count
%                         of FUSED_EDGES), shared (edges in every layer, with
%                         one value but for 'group'), fullyFused, layerTest,
%                         extensions, summary (lines of text: what the data
%                         support, and the changed edges by name, the largest
%                         first, with their stability). When the chosen fit is
%                         fully fused and the data are samples, layerTest is
%                         a permutation test of the layer labels with the
%                         statistic T = sum_k n_k*||C_k - Cbar||_F^2/2 over the
%                         off-diagonal entries (C_k the covariance, or the
%                         correlation with 'Standardize', of layer k, Cbar their
%                         n_k-weighted mean): fields statistic, pValue
%                         ((1 + #{T_b >= T})/(1 + B) over B relabellings),
%                         permutations, description
%     fit                 the fit at that point, as FUSED_PRECISION returns;
%                         from stability selection also with the field
%                         stability (subsamples, edgeFrequency,
%                         changeFrequency as in selection), which
%                         FUSED_EDGES and FUSED_EXPORT report per edge
%     fits                n1-by-n2 cell of every fit with 'KeepAll', else {}
%     time                seconds for the whole path
%     options             the options used
%
%   Ctrl-C stops the path within about a second, also on parallel workers
%   (as Octave's own interrupt: try/catch does not catch it), and the points
%   finished so far are not lost: the path puts them into the variable
%   fused_precision_path_partial of the base workspace, and says so. It
%   holds, per finished point in fitting order, lambda1, lambda2, aic, bic,
%   ebic, loglik, df, edges, iterations and converged, the last finished fit
%   in last (pass it as 'Start' to FUSED_PRECISION to go on from there) and
%   the finished fit of least criterion in best. Points that workers had
%   finished in their columns are lost with the workers. An error inside
%   the path keeps the finished points the same way.
%
%   A grid point that reaches 'MaxIterations' is kept, marked in
%   PATH.converged, and named in one warning fused_precision_path:notConverged.
%   Errors have the identifiers of FUSED_PRECISION under
%   fused_precision_path:, badGrid for a bad grid, needsData for 'stability'
%   or 'cv' with a covariance stack, tooFewVariables for p = 1 and
%   noLambda1Max when no lambda1 empties the screening (a lambda2 beyond the
%   double range's rounding).
%
%   Example:
%     Z = filter(1, [1 -0.6], randn(20, 110)).';   % 110 samples of a chain of 20
%     X = {Z(1:50, :), Z(51:110, :)};
%     path = fused_precision_path(X, [], [], 'Standardize', true);
%     path.fit.edges            % a few dozen of the 190 pairs
%     fprintf('%s\n', path.report.summary{:});
%     plot_fused_path(path);
%
%   See also FUSED_PRECISION, SCREENING, PLOT_FUSED_PATH.

  fn = 'fused_precision_path';
  started = tic;
  if nargin < 3
    error([fn ':badData'], ['usage: path = fused_precision_path(X, lambda1s, lambda2s, ...); ' ...
           'pass [] for a grid chosen from the data.']);
  end
  opts = parse_options(fn, option_defaults(fn), varargin);
  criterion = opts.Criterion;
  haveData = iscell(data);
  if isempty(criterion) && (isnumeric(criterion) || ischar(criterion))
    % Resampling needs the samples; a covariance stack falls back to eBIC.
    criterion = 'stability';
    if ~haveData
      criterion = 'ebic';
    end
  end
  criterion = check_value(fn, 'Criterion', criterion, 'choice', {'stability', 'cv', 'ebic', 'bic', 'aic'});
  if any(strcmp(criterion, {'stability', 'cv'})) && ~haveData
    error([fn ':needsData'], ['Criterion ''%s'' resamples the data: pass the samples X = {X1, ..., XK} ' ...
           'instead of a covariance stack, or choose ''ebic'', ''bic'' or ''aic''.'], criterion);
  end
  gamma = check_value(fn, 'EBICGamma', opts.EBICGamma, 'number', 0, 1, '[]', '0.5');
  keepAll = check_value(fn, 'KeepAll', opts.KeepAll, 'flag');
  for name = {'NumLambda1', 'NumLambda2', 'Subsamples', 'Folds', 'Seed', 'Permutations'; 1, 1, 2, 2, 0, 0}
    opts.(name{1}) = check_value(fn, name{1}, opts.(name{1}), 'whole', name{2}, Inf);
  end
  ratio = check_value(fn, 'Lambda1Ratio', opts.Lambda1Ratio, 'number', 0, 1, '()', '0.1');
  beta = check_value(fn, 'StarsBeta', opts.StarsBeta, 'number', 0, 0.5, '()', '0.05');
  lambda1s = read_grid(fn, lambda1s, 'lambda1s');
  lambda2s = read_grid(fn, lambda2s, 'lambda2s');
  opts.Criterion = criterion;
  [problem, opts] = prepare_problem(fn, data, opts);
  [p, K] = deal(problem.p, problem.K);
  if p < 2
    error([fn ':tooFewVariables'], ['the data have p = %d variable: a path selects edges between ' ...
           'pairs of variables, so pass at least 2 (fused_precision fits a single variable).'], p);
  end

  % A Ctrl-C (or an error) keeps the finished points; see the help.
  path_partial('start', fn, info_criterion(criterion));
  solveOpts = opts;
  solveOpts.Verbose = false;
  % A long point shows its large blocks' iterations while it runs.
  solveOpts.heartbeat = opts.Verbose;
  solveOpts.Parallel = 1;
  autoLambda1 = isempty(lambda1s);
  autoLambda2 = isempty(lambda2s);
  if autoLambda2 && K == 1
    lambda2s = 0;
  end
  lambda1Max = largest_lambda1(problem, min([lambda2s, Inf]));
  if autoLambda1
    lambda1s = lambda1Max * logspace(0, log10(ratio), opts.NumLambda1);
  end
  [lambda2s, lambda2Fuse] = lambda2_grid(fn, problem, lambda1s, lambda2s, autoLambda2, lambda1Max, opts, solveOpts);
  lambda2s = sort(lambda2s, 'descend');
  lambda1s = sort(lambda1s, 'descend');
  settings = struct('opts', solveOpts, 'options', opts, 'gamma', gamma, 'criterion', ...
                    info_criterion(criterion), 'keepAll', keepAll);
  settings.opts.Parallel = opts.Parallel;

  % The grid, then the choice; while the choice sits at the smallest of an
  % automatic lambda1 grid, the grid goes three log steps further down (at
  % most three times, and not below 1e-3*lambda1Max).
  extensions = 0;
  while true
    for j = 1:numel(lambda2s)
      check_minimizer(fn, problem, lambda1s(end), lambda2s(j));
    end
    [table, columns, tails, parallel] = fit_grid(fn, problem, lambda1s, lambda2s, settings, opts, started);
    [index, selection] = choose(criterion, fn, data, problem, table, lambda1s, lambda2s, opts);
    n1 = numel(lambda1s);
    step = lambda1s(end) / lambda1s(max(1, end - 1));
    if ~(autoLambda1 && index(1) == n1 && n1 > 1 && extensions < 3 && ...
         lambda1s(end) * step > 1e-3 * lambda1Max)
      break;
    end
    extensions = extensions + 1;
    lambda1s = [lambda1s, lambda1s(end) * step .^ (1:3)]; %#ok<AGROW>
    % The new lambda1 may need a stronger fusion to fuse.
    [lambda2s, lambda2Fuse] = lambda2_grid(fn, problem, lambda1s, lambda2s, autoLambda2, lambda1Max, opts, solveOpts);
  end
  n1 = numel(lambda1s);
  n2 = numel(lambda2s);
  bi = index(1);
  bj = index(2);
  fits = {};
  if keepAll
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
  elseif keepAll
    best = fits{bi, bj};
  else
    % The selectors that resample choose after the grid: the chosen point is
    % fitted again, from the neighbour above it in its column.
    warm = [];
    if bi > 1
      warm = solve_fused(fn, problem, lambda1s(bi - 1), lambda2s(bj), solveOpts, []);
    end
    refit = tic;
    best = solve_fused(fn, problem, lambda1s(bi), lambda2s(bj), solveOpts, warm);
    best.time = toc(refit);
    best.options = opts;
  end

  [bad1, bad2] = find(~table.converged);
  if ~isempty(bad1)
    points = strjoin(arrayfun(@(a, b) sprintf('(%.4g, %.4g)', lambda1s(a), lambda2s(b)), bad1, bad2, ...
                              'UniformOutput', false).', ', ');
    warning([fn ':notConverged'], ['%d grid point(s) reached MaxIterations = %d before the ' ...
             'residual fell to Tolerance = %g: (lambda1, lambda2) = %s. Raise ''MaxIterations''.'], ...
            numel(bad1), opts.MaxIterations, opts.Tolerance, points);
  end

  path = table;
  path.lambda1 = lambda1s;
  path.lambda2 = lambda2s;
  path.lambda1Max = lambda1Max;
  path.lambda2Fuse = lambda2Fuse;
  path.criterion = criterion;
  path.ebicGamma = gamma;
  path.index = index;
  path.selection = selection;
  grid = struct('lambda1', lambda1s, 'lambda2', lambda2s, 'lambda1Max', lambda1Max, ...
                'lambda2Fuse', lambda2Fuse);
  best = name_fit(best, problem);
  if isfield(selection, 'edgeFrequency')
    % Measured at the chosen point: the frequencies travel with its fit.
    best.stability = struct('subsamples', selection.subsamples, 'edgeFrequency', {selection.edgeFrequency}, ...
                            'changeFrequency', {selection.changeFrequency});
  end
  path.report = path_report(best, index, grid, criterion, data, opts, autoLambda1, extensions);
  path.fit = best;
  path.fits = cellfun(@(f) name_fit(f, problem), fits, 'UniformOutput', false);
  path.time = toc(started);
  path.options = opts;
  path_partial('done');
  path = orderfields(path, {'lambda1', 'lambda2', 'lambda1Max', 'lambda2Fuse', 'aic', 'bic', 'ebic', ...
                            'loglik', 'df', 'edges', 'iterations', 'fitTime', 'time', 'converged', 'blocks', ...
                            'largestBlock', 'criterion', 'ebicGamma', 'index', 'selection', 'report', ...
                            'fit', 'fits', 'options'});
end

function [lambda2s, bound] = lambda2_grid(fn, problem, lambda1s, lambda2s, auto, lambda1Max, opts, solveOpts)
  % The fusion bound over the lambda1 grid and, when automatic, the lambda2
  % grid under it: its top point 5% above the bound, so that the solver's
  % tolerance leaves every fit there fused; then log-spaced over two
  % decades, and 0.
  bound = NaN;
  if problem.K < 2
    return;
  end
  bound = path_fusion_bound(fn, problem, lambda1s, solveOpts);
  if auto
    top = 1.05 * bound;
    if ~(top > 0)
      top = lambda1Max;
    end
    lambda2s = [top * logspace(0, log10(0.01), opts.NumLambda2 - 1), 0];
    if opts.NumLambda2 == 1
      lambda2s = top;
    end
  end
end

function c = info_criterion(criterion)
  % The grid keeps the best fit of an information criterion as it goes; the
  % resampling selectors choose afterwards (eBIC is kept for the table).
  c = criterion;
  if ~any(strcmp(c, {'aic', 'bic', 'ebic'}))
    c = 'ebic';
  end
end

function [table, columns, tails, parallel] = fit_grid(fn, problem, lambda1s, lambda2s, settings, opts, started)
  K = problem.K;
  n1 = numel(lambda1s);
  n2 = numel(lambda2s);
  progress = struct('on', opts.Verbose, 'last', tic, 'done', 0, 'total', n1 * n2, 'started', started, ...
                    'prefix', '');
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
    progress = progress_line(progress, true, ['%s: the rest of the %d lambda2 columns on %d workers, ' ...
                                              '%d BLAS thread(s) each\n'], fn, n2, min(workers, n2), threads);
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
    case 'stability'
      [index, selection] = path_stability(fn, data, problem, lambda1s, lambda2s, opts);
    case 'cv'
      [index, selection] = path_cv(fn, data, problem, lambda1s, lambda2s, opts);
  end
end

function g = read_grid(fn, g, name)
  if isempty(g) && (isnumeric(g) || iscell(g))
    g = [];
    return;
  end
  if ~isnumeric(g) || ~isreal(g) || ~isvector(g) || any(~isfinite(g)) || any(g < 0)
    error([fn ':badGrid'], '%s must be a vector of finite values >= 0 (or [] to choose it); got %s.', ...
          name, describe(g));
  end
  g = double(reshape(g, 1, []));
  s = sort(g);
  repeated = s(find(diff(s) == 0, 1));
  if ~isempty(repeated)
    error([fn ':badGrid'], '%s holds %g more than once; pass distinct values.', name, repeated);
  end
end

function m = largest_lambda1(problem, lambda2)
  % The smallest lambda1 at which screening leaves no edge at this lambda2
  % (see the help): the largest (|run sum| - lambda2*ends)/length over all
  % pairs and runs, nudged up until screening's own rounding agrees.
  [p, K] = deal(problem.p, problem.K);
  if ~problem.penalty.plain
    m = largest_lambda1_penalty(problem);
    return;
  end
  if ~isfinite(lambda2)
    lambda2 = 0;
  end
  if isempty(problem.S)
    % From the data, tile by tile, with screening's own test.
    m = datascreen(problem.X, problem.w, 'lambda1max', lambda2, false, blas_threads());
    return;
  end
  wS = weighted_stack(problem, 1);
  Y = reshape(wS, p * p, K);
  Y = Y(tril(true(p), -1), :);
  m = 0;
  for s = 1:K
    run = zeros(size(Y, 1), 1);
    for e = s:K
      run = run + Y(:, e);
      ends = (s > 1) + (e < K);
      m = max(m, (max(abs(run)) - lambda2 * ends) / (e - s + 1));
    end
  end
  if p < 2
    return;
  end
  % Rounding in screening can need more than an ulp or two, far more when
  % lambda2 dwarfs the entries (1e20): the nudge doubles each time, so the
  % loop ends within about 1100 rounds even from eps(0) to realmax.
  nudge = eps(m) * 4;
  for attempt = 1:1200
    if ~any(any(screening(wS, m, lambda2)))
      return;
    end
    m = m + nudge;
    nudge = nudge * 2;
  end
  error('fused_precision_path:noLambda1Max', ['no lambda1 leaves the screening without an edge at ' ...
        'lambda2 = %g; pass a lambda1 grid of your own.'], lambda2);
end

function m = largest_lambda1_penalty(problem)
  % The lambda2 = 0 bound of the help, nudged up until PENALTYSCREEN at
  % lambda2 = 0 (which any lambda2 > 0 only makes easier) leaves no edge
  % that a finite lambda1 can remove.
  [p, K] = deal(problem.p, problem.K);
  Y = weighted_stack(problem, 1);
  C = problem.penalty.weights;
  if isempty(C)
    C = ones(p, p);
  end
  C = bsxfun(@times, C, ones(1, 1, K));
  off = repmat(~eye(p), [1, 1, K]);
  removable = C > 0 & isfinite(C) & off;
  R = abs(Y(removable)) ./ C(removable);
  m = max([0; R(:)]);
  keep = any(~removable & off, 3);
  if p < 2
    return;
  end
  pen = rmfield(problem.penalty, 'plain');
  for attempt = 1:1200
    if ~any(any(penaltyscreen(Y, m, 0, pen) & ~keep))
      return;
    end
    m = m * (1 + 2^-40) * (1 + (attempt > 40)) + realmin;
  end
  error('fused_precision_path:noLambda1Max', ['no lambda1 leaves the screening without an edge; ' ...
        'pass a lambda1 grid of your own.']);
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
