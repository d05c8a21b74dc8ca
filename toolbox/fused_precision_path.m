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
%   by default stability selection (below), which resamples the data.
%
%   The data forms and the options of FUSED_PRECISION apply, except
%   'Start' (the path starts each fit from its neighbour). Among them:
%   'VariableNames', 'LayerNames' and 'Missing' (every fit the path returns
%   carries the names and missing counts), and 'Fusion', 'PenalizeDiagonal'
%   and 'PenaltyWeights' (see the degrees of freedom below). 'Weights'
%   defaults to 'sqrt' here (w_k = sqrt(n_k), measured the best on layers of
%   unequal size; see docs/selection.md).
%
%   The grids are fitted from large weights to small: lambda2 from the
%   largest down, and for each lambda2, lambda1 from the largest down, each
%   fit warm-started from its neighbour (the previous lambda1, or for the
%   first lambda1 the fit at the previous lambda2). Each grid is sorted into
%   decreasing order; it must hold distinct finite values >= 0. The
%   information criteria and cv fit every point; stability selection fits
%   no more of the grid than its choice needs (below).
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
%   An empty lambda2s starts at 1.05*lambda2Fuse: the smallest lambda2 at
%   which the fit is fully fused (every off-diagonal layer vector constant;
%   for 'group', which shares supports rather than values, every pair
%   without an edge), for every lambda1 of the grid with the information
%   criteria and cv, and at the lambda1 that stability selection chose with
%   the layers fused. It is found from the fully fused fit F and its
%   gradients G_k = w_k*(S_k - inv(F_k)) by the optimality conditions of the
%   penalty ('chain': where F(i,j) ~= 0 the partial sums of the centred layer
%   vector stay within lambda2, where F(i,j) = 0 the run condition above
%   holds with y = G; 'all' the same over every set of layers; see
%   FUSIONBOUND's 'pairs' form), block by block: F is block diagonal, so
%   between its blocks G = w_k*S_k, read from the data tile by tile, and
%   the p-by-p-by-K stack is never formed. Then 'NumLambda2'-2 more values
%   down to 0.01 of the top, and 0 (just 0 when K = 1): log-spaced, but for
%   'all' crowded toward the top (top*10^(-2*t^2), t evenly spaced in
%   [0, 1]), where its layers split off from each other. A lambda2
%   grid that is given is used as it is, and no bound is computed
%   (lambda2Fuse is NaN).
%
%   The selectors ('Criterion'):
%     'stability'  (default with data) StARS (Liu, Roeder and Wasserman
%                  2010) on 'Subsamples' half-samples of every layer
%                  (floor(n_k/2) rows without replacement; Meinshausen and
%                  Buehlmann 2010), each refitted with the weights scaled by
%                  mean(w_sub)/mean(w) so that the penalty per sample is the
%                  full data's. For a set of items (the edges (i<j, k), or
%                  the changes: pairs i<j that change between two layers the
%                  penalty compares, consecutive ones for 'chain' and every
%                  pair for 'all' and 'group'; for 'group' an edge in one of
%                  them only) and theta the share of the half-samples
%                  selecting each, the instability is the mean of
%                  2*theta*(1-theta) over all possible items (beyond
%                  'StarsVariables' variables, see there), made monotone
%                  from the large weights down. Three steps:
%                   A. lambda1, the smallest whose edge instability stays
%                      <= 'StarsBeta' with the layers fused into one (the
%                      pooled graphical lasso of sum_k w_k*S_k/sum_k w_k at
%                      K*lambda1; with a lambda2 grid given, its largest
%                      value);
%                   B. whether the layers differ at all: the permutation
%                      test of the layer labels (below, 'Permutations'
%                      relabellings). Unless it finds them different at the
%                      level 0.05, the choice is the fully fused fit at
%                      that lambda1: half-samples of identical layers show
%                      changes too, and they would be reported. Otherwise
%                      lambda2, the smallest whose change instability stays
%                      <= StarsBeta at that lambda1;
%                   C. lambda1 again, the same way, at that lambda2.
%                  Every step walks its grid from the large weights down,
%                  all half-samples point by point, each from its own fit at
%                  the point before; once the running maximum of the
%                  instability is over StarsBeta no later point can be
%                  chosen, and the step stops there (within that point as
%                  soon as the fits made show it is over, whatever the rest
%                  select). So the dense, costly end of the grid is not
%                  fitted, on the half-samples or on the full data, which is
%                  fitted down the chosen lambda2 column only ('KeepAll'
%                  fits the whole grid). 'EarlyStop', false walks every
%                  point and chooses the same. The half-samples are fitted
%                  to 'SubsampleTolerance': the selection reads only which
%                  entries are non-zero and which differ. PATH.selection
%                  holds the instabilities and the share of half-samples
%                  that selected each edge and change at the choice.
%     'cv'         'Folds'-fold cross-validation: the grid is fitted on all
%                  folds but one, and the largest sum of the held-out
%                  Gaussian log-likelihood chooses (PATH.selection.cv).
%     'ebic'       (default with a covariance stack, which cannot be
%                  resampled) 'bic', 'aic': the least value of the criterion
%                  below.
%   Measured on planted designs in docs/selection.md: stability selection
%   recovers the changes about as well as the best point of the grid (picked
%   with the truth) and reports none where the layers are identical; eBIC
%   often fuses completely, AIC and cv choose dense fits.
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
%     'StarsVariables' the size, m >= 2, up to which the instability is the
%                     mean over all possible items (default 500). Beyond m
%                     variables the sum is divided by p*(m-1)/2 per layer
%                     (or pair of layers) instead of p*(p-1)/2, so that the
%                     bound admits as many unstable selections per variable
%                     as at m variables, not p/m times as many; Inf: the
%                     mean over all items at every p
%     'Folds'         folds of 'cv' (default 5)
%     'Seed'          whole number >= 0 seeding the subsamples, folds and
%                     permutations (default 1); a generator of the path's
%                     own draws them, the caller's rand state is untouched
%     'Permutations'  relabellings of the permutation test of the layer
%                     labels, which stability selection asks before it looks
%                     for changes and the report gives for a fully fused
%                     choice (default 200; 0: no test, and stability
%                     selection looks for changes whatever they are)
%     'KeepAll'       false (default): keep only the chosen fit; true fits
%                     every point of the grid on the full data and keeps
%                     every fit in PATH.fits (memory: two p-by-p-by-K arrays
%                     per grid point)
%     'EarlyStop'     true (default): stability selection stops each step
%                     where its instability crosses StarsBeta; false walks
%                     every point of the grids (the same choice, for the
%                     whole curves of the instabilities)
%     'SubsampleTolerance'  the Tolerance of the half-sample fits of
%                     stability selection, in (0, 1) (default 1e-4)
%     'NumLambda1'    points of the automatic lambda1 grid (default 10)
%     'NumLambda2'    points of the automatic lambda2 grid (default 9; 13
%                     for 'Fusion', 'all')
%     'Lambda1Ratio'  smallest over largest automatic lambda1 (default 0.1)
%     'Verbose'       false (default): a stage that takes more than two
%                     seconds shows one line, rewritten in place, with the
%                     point it is at and the time the stage has left; true
%                     prints a line per grid point instead
%     'Parallel'      1 (default), or N > 1 workers: the path fits the
%                     first lambda1 of every lambda2 here, then each lambda2
%                     column, a chain of warm starts, on a worker of its
%                     own (the blocks of a fit one after another). The path
%                     equals the serial one bit for bit when the serial run
%                     has the workers' BLAS thread count (see
%                     FUSED_PRECISION); with one lambda2, or the connections
%                     of PCONNECT, the workers solve the blocks of each fit.
%                     Verbose lines then come from the workers, per column.
%                     Stability selection walks its steps on the workers,
%                     each with a share of the half-samples (they exchange
%                     their selections after every point, in a temporary
%                     folder); with the connections of PCONNECT each
%                     point's half-samples go to the servers, which run
%                     FUSED_PRECISION and need the toolbox on their path
%                     (docs/cluster.md). cv runs its folds on the workers,
%                     one each.
%
%   PATH is a struct with the fields
%     lambda1, lambda2    the grids as fitted (decreasing), 1-by-n1, 1-by-n2
%     lambda1Max          the largest useful lambda1, derived above
%     lambda2Fuse         the fusion bound over the lambda1 grid, or for
%                         stability selection at its lambda1 of step A (NaN
%                         for K = 1 or a given lambda2 grid)
%     aic, bic, ebic      n1-by-n2 scores (NaN at a point not fitted)
%     loglik, df          n1-by-n2 likelihood term L and degrees of freedom
%     edges               n1-by-n2-by-K edges per layer (pairs i<j)
%     iterations, fitTime n1-by-n2 per fit (fitTime in seconds)
%     converged           n1-by-n2 logical (true where no fit was made)
%     fitted              n1-by-n2 logical: the points fitted on the full data
%     blocks, largestBlock  n1-by-n2 number of blocks and largest block size
%     criterion, ebicGamma  the selector used and eBIC's gamma
%     index               [i, j]: the chosen point (for the information
%                         criteria the least value, the larger weights on a
%                         tie)
%     selection           what the selector measured: method, description
%                         and, for 'stability', subsamples, beta,
%                         edgeInstabilityFused (n1, step A), changeInstability
%                         (n2, step B), edgeInstability (n1, step C; each
%                         NaN where not walked, and at the point where a step
%                         stopped within itself a lower bound over beta),
%                         fusedIndex (step A's choice), layerTest (the
%                         permutation test, or []), edgeFrequency and
%                         changeFrequency (1-by-K and 1-by-(K-1) cells of
%                         sparse lower triangles, consecutive layers),
%                         changePairs and changePairFrequency (the pairs of
%                         layers the penalty compares, 2-by-m, and 1-by-m
%                         cells), rows (the half-samples' rows, Subsamples-
%                         by-K), fits (half-sample fits made) and seconds
%                         (of steps A, the lambda2 grid, B, C); for 'cv',
%                         folds, cv (n1-by-n2) and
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
%                         a permutation test of the layer labels: each layer's
%                         rows made free of its mean by Helmert's basis
%                         (m_k = n_k - 1 independent rows, exact for Gaussian
%                         rows whatever the means), the statistic T = sum_k
%                         m_k*sum_P (C_k(i,j) - Cbar(i,j))^2/2 over the 2p
%                         most correlated pairs P of the pooled rows (C_k the
%                         unbiased covariance, or with 'Standardize' the
%                         correlation, of group k, Cbar their m_k-weighted
%                         mean), relabelling the pooled rows: fields
%                         statistic, pValue ((1 + #{T_b >= T})/(1 + B) over B
%                         relabellings), permutations, pairs, description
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
%   the finished fit of least criterion in best; and in selection the
%   finished points of stability selection (step, lambda1, lambda2,
%   instability and the half-sample fits made so far), also those its
%   workers finished. Points that workers had finished in the lambda2
%   columns of a grid are lost with the workers. An error inside the path
%   keeps the finished points the same way.
%
%   A grid point that reaches 'MaxIterations' is kept, marked in
%   PATH.converged, and named in one warning fused_precision_path:notConverged.
%   Errors have the identifiers of FUSED_PRECISION under
%   fused_precision_path:, badGrid for a bad grid, needsData for 'stability'
%   or 'cv' with a covariance stack, tooFewVariables for p = 1,
%   tooFewSamples for a layer of fewer than 4 rows with 'stability' or
%   'cv' (half-samples and held-out folds need 2 rows each),
%   constantInHalfSample for a variable that takes one value in a
%   half-sample, workerFailed or clusterFailed for a worker or server that
%   ended without its result, and noLambda1Max when no lambda1 empties the
%   screening (a lambda2 beyond the double range's rounding).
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
  opts.EarlyStop = check_value(fn, 'EarlyStop', opts.EarlyStop, 'flag');
  for name = {'NumLambda1', 'NumLambda2', 'Subsamples', 'Folds', 'Seed', 'Permutations'; 1, 1, 2, 2, 0, 0}
    if ~(strcmp(name{1}, 'NumLambda2') && isempty(opts.NumLambda2) && isnumeric(opts.NumLambda2))
      opts.(name{1}) = check_value(fn, name{1}, opts.(name{1}), 'whole', name{2}, Inf);
    end
  end
  opts.Lambda1Ratio = check_value(fn, 'Lambda1Ratio', opts.Lambda1Ratio, 'number', 0, 1, '()', '0.1');
  opts.StarsBeta = check_value(fn, 'StarsBeta', opts.StarsBeta, 'number', 0, 0.5, '()', '0.05');
  opts.StarsVariables = check_value(fn, 'StarsVariables', opts.StarsVariables, 'number', 2, Inf, '[]', '500');
  opts.SubsampleTolerance = check_value(fn, 'SubsampleTolerance', opts.SubsampleTolerance, 'number', ...
                                        0, 1, '()', '1e-4');
  lambda1s = read_grid(fn, lambda1s, 'lambda1s');
  lambda2s = read_grid(fn, lambda2s, 'lambda2s');
  opts.Criterion = criterion;
  [problem, opts] = prepare_problem(fn, data, opts);
  [p, K] = deal(problem.p, problem.K);
  if isempty(opts.NumLambda2)
    opts.NumLambda2 = option_defaults(fn, 'NumLambda2', problem.penalty.fusion);
  end
  if p < 2
    error([fn ':tooFewVariables'], ['the data have p = %d variable: a path selects edges between ' ...
           'pairs of variables, so pass at least 2 (fused_precision fits a single variable).'], p);
  end
  check_resampling(fn, problem, opts);

  % A Ctrl-C (or an error) keeps the finished points; see the help.
  path_partial('start', fn, info_criterion(criterion));
  solveOpts = opts;
  solveOpts.Verbose = false;
  % A long point shows its large blocks' iterations while it runs.
  solveOpts.heartbeat = opts.Verbose;
  solveOpts.Parallel = 1;
  if isempty(lambda2s) && K == 1
    lambda2s = 0;
  end
  lambda2s = sort(lambda2s, 'descend');
  grid = struct('lambda1s', sort(lambda1s, 'descend'), 'lambda2s', lambda2s, ...
                'autoLambda1', isempty(lambda1s), 'lambda1Max', []);
  % The screening bound at the smallest lambda2 of the grid (0 for an
  % automatic one), so that the first lambda1 leaves no edge at any lambda2.
  smallest = 0;
  if ~isempty(lambda2s)
    smallest = lambda2s(end);
  end
  grid.lambda1Max = path_lambda1_max(problem, smallest);
  if grid.autoLambda1
    grid.lambda1s = grid.lambda1Max * logspace(0, log10(opts.Lambda1Ratio), opts.NumLambda1);
  end
  settings = struct('opts', solveOpts, 'options', opts, 'gamma', gamma, 'criterion', ...
                    info_criterion(criterion), 'keepAll', keepAll);
  settings.opts.Parallel = opts.Parallel;
  progress = path_progress('start', fn, opts.Verbose);

  if strcmp(criterion, 'stability')
    result = stability_path(fn, data, problem, grid, settings, opts, progress);
  else
    result = path_grid(fn, data, problem, grid, settings, opts, progress);
  end
  table = result.table;
  index = result.index;
  lambda1s = result.lambda1s;
  lambda2s = result.lambda2s;
  best = result.best;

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
  path.lambda1Max = grid.lambda1Max;
  path.lambda2Fuse = result.lambda2Fuse;
  path.criterion = criterion;
  path.ebicGamma = gamma;
  path.index = index;
  path.selection = result.selection;
  reportGrid = struct('lambda1', lambda1s, 'lambda2', lambda2s, 'lambda1Max', grid.lambda1Max, ...
                      'lambda2Fuse', result.lambda2Fuse, 'layerTest', []);
  if isfield(result.selection, 'layerTest')
    reportGrid.layerTest = result.selection.layerTest;
  end
  best = name_fit(best, problem);
  if isfield(path.selection, 'edgeFrequency')
    % Measured at the chosen point: the frequencies travel with its fit.
    best.stability = struct('subsamples', path.selection.subsamples, ...
                            'edgeFrequency', {path.selection.edgeFrequency}, ...
                            'changeFrequency', {path.selection.changeFrequency});
  end
  path.report = path_report(best, index, reportGrid, criterion, data, opts, grid.autoLambda1, ...
                            result.extensions);
  path.fit = best;
  path.fits = cellfun(@(f) name_fit_or_empty(f, problem), result.fits, 'UniformOutput', false);
  path.time = toc(started);
  path.options = opts;
  path_partial('done');
  path = orderfields(path, {'lambda1', 'lambda2', 'lambda1Max', 'lambda2Fuse', 'aic', 'bic', 'ebic', ...
                            'loglik', 'df', 'edges', 'iterations', 'fitTime', 'time', 'converged', ...
                            'fitted', 'blocks', 'largestBlock', 'criterion', 'ebicGamma', 'index', ...
                            'selection', 'report', 'fit', 'fits', 'options'});
end

function result = stability_path(fn, data, problem, grid, settings, opts, progress)
  % Stability selection on the half-samples, then the full data down the
  % chosen lambda2 column to the chosen lambda1, each point warm-started
  % from the one above: the chosen fit and the scores of that column (with
  % 'KeepAll', every point of the grid).
  K = problem.K;
  % The automatic lambda2 grid ends at 0.
  for lambda2 = [grid.lambda2s, zeros(1, isempty(grid.lambda2s))]
    check_minimizer(fn, problem, grid.lambda1s(end), lambda2);
  end
  chosen = path_stability(fn, data, problem, grid, opts, progress);
  lambda1s = chosen.lambda1s;
  lambda2s = chosen.lambda2s;
  [n1, n2] = deal(numel(lambda1s), numel(lambda2s));
  [bi, bj] = deal(chosen.index(1), chosen.index(2));
  if settings.keepAll
    % Every fit asked for: the whole grid on the full data.
    [table, columns] = path_fit_grid(fn, problem, lambda1s, lambda2s, settings, opts, chosen.progress);
    table.fitted = true(n1, n2);
    fits = [columns{:}];
    fits = [fits.fits];
    best = fits{bi, bj};
  else
    progress = path_progress('stage', chosen.progress, 'the full data at the chosen lambda2', bi);
    [col, progress] = path_points(fn, problem, lambda1s(1:bi), lambda2s(bj), [], settings, progress);
    path_progress('end', progress);
    table = struct();
    for name = {'aic', 'bic', 'ebic', 'loglik', 'df'}
      table.(name{1}) = nan(n1, n2);
      table.(name{1})(1:bi, bj) = col.(name{1});
    end
    for name = {'iterations', 'blocks', 'largestBlock'}
      table.(name{1}) = zeros(n1, n2);
      table.(name{1})(1:bi, bj) = col.(name{1});
    end
    table.fitTime = zeros(n1, n2);
    table.fitTime(1:bi, bj) = col.time;
    table.converged = true(n1, n2);
    table.converged(1:bi, bj) = col.converged;
    table.fitted = false(n1, n2);
    table.fitted(1:bi, bj) = true;
    table.edges = zeros(n1, n2, K);
    table.edges(1:bi, bj, :) = reshape(col.edges, bi, 1, K);
    fits = {};
    best = col.last;
  end
  result = struct('table', table, 'index', chosen.index, 'selection', chosen.selection, ...
                  'lambda1s', lambda1s, 'lambda2s', lambda2s, 'lambda2Fuse', chosen.lambda2Fuse, ...
                  'extensions', chosen.extensions, 'best', best, 'fits', {fits});
end

function check_resampling(fn, problem, opts)
  % Half-samples and folds need rows enough in every layer; say so in the
  % caller's terms before any fit.
  nk = problem.nk;
  [fewest, k] = min(nk);
  switch opts.Criterion
    case 'stability'
      if fewest < 4
        error([fn ':tooFewSamples'], ['stability selection refits half-samples of floor(n_k/2) rows, and ' ...
               '%s has %d row(s), so its half-samples would have %d: it needs at least 4 rows in ' ...
               'every layer. Pass more rows, or choose ''Criterion'', ''ebic'' (or ''bic'', ''aic'').'], ...
              problem.layerNames{k}, fewest, floor(fewest / 2));
      end
    case 'cv'
      if fewest < 4
        error([fn ':tooFewSamples'], ['cross-validation holds out at least 2 rows of every layer in each ' ...
               'of at least 2 folds, and %s has %d row(s): it needs at least 4 rows in every layer. ' ...
               'Pass more rows, or choose ''Criterion'', ''ebic'' (or ''bic'', ''aic'').'], ...
              problem.layerNames{k}, fewest);
      elseif fewest < 2 * opts.Folds
        error([fn ':badOption'], ['Folds = %d leaves fewer than 2 held-out rows in %s, which has ' ...
               '%d rows; pass ''Folds'' from 2 to %d.'], opts.Folds, problem.layerNames{k}, fewest, ...
              floor(fewest / 2));
      end
  end
end

function f = name_fit_or_empty(f, problem)
  if ~isempty(f)
    f = name_fit(f, problem);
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
