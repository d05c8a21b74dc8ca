% JOINT_ESTIMATION_DEMO  Estimate K related sparse precision matrices at once.
%
%   RESULT = JOINT_ESTIMATION_DEMO(OUTDIR)
%   RESULT = JOINT_ESTIMATION_DEMO(OUTDIR, 'name', value, ...)
%   JOINT_ESTIMATION_DEMO()           (figures into a folder under tempdir)
%
%   Makes synthetic data with a fixed seed (K layers of p variables whose
%   true graphs are block structured and change a little from layer to
%   layer), then minimises
%
%     sum_k n_k*(-log det Theta_k + trace(S_k*Theta_k))
%       + lambda1 * sum_k sum_{i~=j} |Theta_k(i,j)|
%       + lambda2 * sum_{k<K} sum_{i~=j} |Theta_{k+1}(i,j) - Theta_k(i,j)|
%
%   FUSED_PRECISION_PATH chooses lambda1 and lambda2 by its default
%   selector, stability selection (StARS on half-samples of each layer),
%   over grids it takes from the data (or over the grids passed as
%   'lambda1', 'lambda2'), with w_k = sqrt(n_k); the demo prints the
%   selector, its choice, what the data support there and how many of the
%   planted changes it found.
%   At the chosen weights FUSED_PRECISION solves the problem twice: as one
%   problem ('Screening', false), and split by SCREENING into independent
%   blocks solved one by one. It prints the path's choice, the blocks, the
%   iterations, times and objective of both ways, how far apart the two
%   solutions are and, per layer, how well the true graph is recovered:
%   precision (share of the estimated edges that are true), true and false
%   positive rates. Three figures go to OUTDIR: joint_estimation_graphs.png
%   (PLOT_FUSED_GRAPHS: the estimate of each layer against its true graph,
%   and the edges that change between consecutive layers),
%   joint_estimation_network.png (PLOT_FUSED_NETWORK: each layer's network,
%   one layout, the changes coloured) and joint_estimation_path.png
%   (PLOT_FUSED_PATH: the criteria along the grid, the chosen point marked).
%
%   OUTDIR must exist and must not be the repository root; empty or left
%   out, the figures go to fullfile(tempdir, 'joint_estimation_demo').
%   OUTDIR is also searched for the built modules (a CMake build folder
%   holds them); they may be on the path instead, with the toolbox folder.
%
%   Options (name, value):
%     'p'          number of variables                   (default 120)
%     'K'          number of layers                      (default 4)
%     'n'          samples per layer, scalar or 1-by-K   (default 150, 175, 200, ...)
%     'lambda1'    sparsity weight or grid of them       (default [], chosen by
%     'lambda2'    fusion weight or grid of them          FUSED_PRECISION_PATH)
%     'numLambda1' points of the automatic lambda1 grid  (default 8)
%     'numLambda2' points of the automatic lambda2 grid  (default 9)
%     'parallel'   workers of the selection ('Parallel')  (default 1)
%     'blockSize'  variables per true block              (default 10)
%     'changes'    edges moved from one layer to the next (default 6)
%     'seed'       seed of the synthetic data            (default 1)
%     'tolRel'     the solver's Tolerance                 (default 1e-6)
%     'figure'     write the PNG figures and edge files  (default true)
%     'quiet'      print nothing                         (default false)
%
%   RESULT holds the data, the path, both solutions at the chosen weights
%   (lambda1, lambda2), the blocks, iterations, times, objectives, the
%   difference of the two solutions, the recovery per layer (precision,
%   tpr, fpr, 1-by-K) and the figure files (files.graphs, files.network,
%   files.path).
%   Errors: joint_estimation_demo:outDir (a missing folder or the
%   repository root), joint_estimation_demo:options, joint_estimation_demo:notBuilt.
%
%   See also FUSED_PRECISION_PATH, FUSED_PRECISION, MAKE_LAYERED_DATA,
%   SCREENING, PLOT_FUSED_GRAPHS, PLOT_FUSED_PATH.

function varargout = joint_estimation_demo(outDir, varargin)
  if nargin < 1, outDir = []; end
  defaults = struct('p', 120, 'K', 4, 'n', [], 'lambda1', [], 'lambda2', [], ...
                    'numLambda1', 8, 'numLambda2', 9, 'blockSize', 10, 'changes', 6, ...
                    'seed', 1, 'tolRel', 1e-6, 'figure', true, 'quiet', false, 'parallel', 1);
  opts = demo_options('joint_estimation_demo', defaults, varargin);
  outDir = output_folder('joint_estimation_demo', outDir);
  find_modules('joint_estimation_demo', outDir);
  say = @(varargin) print_unless(opts.quiet, varargin{:});

  p = opts.p;
  K = opts.K;
  nk = opts.n;
  if isempty(nk), nk = 150 + 25 * (0:K - 1); end
  if isscalar(nk), nk = repmat(nk, 1, K); end
  nk = reshape(nk, 1, K);

  data = make_layered_data(p, K, nk, opts.seed, opts.blockSize, opts.changes);
  S = data.S;
  trueEdges = zeros(1, K);
  for k = 1:K
    trueEdges(k) = nnz(triu(data.Theta(:, :, k), 1));
  end

  say('Joint estimation of K = %d sparse precision matrices (layers), p = %d variables each\n', K, p);
  say('  samples per layer n_k:  %s\n', int2str(nk));
  say('  true graphs:            %d groups of %d variables, edges only inside a group;\n', ...
      max(data.groups), opts.blockSize);
  say('                          edges per layer %s, %d of them move from layer to layer\n', ...
      int2str(trueEdges), opts.changes);
  say('  data seed:              %d\n\n', opts.seed);

  % The weights: the path's default selector (stability selection, StARS
  % on half-samples of every layer) over grids it takes from the data.
  workers = opts.parallel;
  if workers > 1 && exist('OCTAVE_VERSION', 'builtin') && isempty(which('parcellfun')) && ...
     isempty(pkg('list', 'parallel'))
    workers = 1;   % without Octave's parallel package the selection runs here
  end
  say('Choosing the weights along a grid (fused_precision_path) ...\n');
  path = fused_precision_path(data.X, opts.lambda1, opts.lambda2, 'Tolerance', opts.tolRel, ...
                              'NumLambda1', opts.numLambda1, 'NumLambda2', opts.numLambda2, ...
                              'Parallel', workers);
  lambda1 = path.lambda1(path.index(1));
  lambda2 = path.lambda2(path.index(2));
  weights = path.fit.weights;
  say('  grids: lambda1 %s\n         lambda2 %s\n', mat2str(path.lambda1, 4), mat2str(path.lambda2, 4));
  say('  selector: %s (%s)\n', path.criterion, path.selection.description);
  say('  chosen: lambda1 = %.5g (sparsity), lambda2 = %.5g (fusion of layers), grid point %s\n', ...
      lambda1, lambda2, mat2str(path.index));
  say('  %d grid fits and the selector''s refits in %.1f s\n', numel(path.ebic), path.time);
  say('What the data support at this choice:\n');
  say('  %s\n', path.report.summary{:});
  [foundChanges, trueChanges, reportedChanges] = change_recovery(path.fit, data.Theta);
  say('  against the truth: %d of the %d planted changes found, %d of the %d reported are true\n', ...
      foundChanges, trueChanges, foundChanges, reportedChanges);
  say('\n');

  % The whole problem at once.
  started = tic;
  fullFit = fused_precision(S, lambda1, lambda2, 'SampleSizes', nk, 'Tolerance', opts.tolRel, ...
                            'Screening', false, 'Weights', weights);
  Zfull = fullFit.Theta;
  fullTime = toc(started);

  % Screened: independent blocks, solved one by one.
  started = tic;
  fit = fused_precision(S, lambda1, lambda2, 'SampleSizes', nk, 'Tolerance', opts.tolRel, ...
                        'Weights', weights);
  screenedTime = toc(started);
  Zscr = fit.Theta;

  blocks = arrayfun(@(b) find(fit.blocks == b), 1:max(fit.blocks), 'UniformOutput', false);
  sizes = cellfun(@numel, blocks);
  say('Screening the stack n_k*S_k splits the %d variables into %d independent blocks\n', ...
      p, numel(blocks));
  singles = sum(sizes == 1);
  if singles == 1
    singleText = '1 single variable that gets no edge';
  else
    singleText = sprintf('%d single variables that get no edge', singles);
  end
  say('(%d of two or more variables, %s):\n', sum(sizes > 1), singleText);
  say('%s\n\n', block_text(blocks, '  '));

  fullObjective = fullFit.objective;
  screenedObjective = fit.objective;

  say('                      iterations    time [s]   objective\n');
  say('  without screening   %10d   %9.2f   %.10g\n', fullFit.iterations, fullTime, fullObjective);
  say('  with screening      %10d   %9.2f   %.10g\n', fit.iterations, screenedTime, ...
      screenedObjective);
  say('  (with screening: iterations summed over the blocks)\n');

  maxDifference = max(abs(Zscr(:) - Zfull(:)));
  relativeDifference = maxDifference / max(abs(Zfull(:)));
  objectiveGap = abs(screenedObjective - fullObjective) / abs(fullObjective);
  say('\nBoth ways give the same solution (solver tolerance %g):\n', opts.tolRel);
  say('  largest entry difference %.2g, that is %.2g of the largest entry;\n', ...
      maxDifference, relativeDifference);
  say('  objectives differ by %.2g relative.\n', objectiveGap);
  [timing, timingBrief] = timing_text(fullTime, screenedTime);
  say('%s\n\n', timing);

  [precision, tpr, fpr, foundEdges] = support_rates(Zscr, data.Theta);
  say('Support recovery per layer (estimated edges i<j against the true ones):\n');
  say('  layer   true edges   estimated edges   precision   true positive rate   false positive rate\n');
  for k = 1:K
    say('  %5d   %10d   %15d   %9.3f   %18.3f   %19.4f\n', k, trueEdges(k), foundEdges(k), ...
        precision(k), tpr(k), fpr(k));
  end
  say('  (precision: share of the estimated edges that are true; true positive rate:\n');
  say('   share of the true edges found; false positive rate: share of the non-edges\n');
  say('   estimated as edges; precision is NaN for a layer without estimated edges)\n');

  files = struct('graphs', '', 'path', '', 'network', '');
  if opts.figure
    % The path's chosen fit, whose changes the report and the title count.
    files.graphs = fullfile(outDir, 'joint_estimation_graphs.png');
    plot_fused_graphs(path.fit, 'Truth', data.Theta, 'File', files.graphs, 'Title', sprintf( ...
                      ['Synthetic layers, p = %d: estimate against the truth, %s choice (lambda1 = %.4g, ' ...
                       'lambda2 = %.4g): %d values change between layers, %d of them truly'], ...
                      p, path.criterion, lambda1, lambda2, reportedChanges, foundChanges));
    files.network = fullfile(outDir, 'joint_estimation_network.png');
    plot_fused_network(path.fit, 'File', files.network, 'Title', sprintf( ...
                       'Synthetic layers, p = %d: the network of each layer, %d values change between layers', ...
                       p, reportedChanges));
    files.path = fullfile(outDir, 'joint_estimation_path.png');
    plot_fused_path(path, 'File', files.path, 'Title', ...
                    sprintf('Synthetic layers, p = %d, K = %d: choice of the weights', p, K));
    say('\nFigures:\n  %s (estimated graph of each layer against the true one,\n', files.graphs);
    say('    and the edges that change between consecutive layers)\n');
    say('  %s (the network of each layer, one layout, the changes coloured)\n', files.network);
    say('  %s (criteria along the weight path, the chosen point circled)\n', files.path);
  end

  % ---- Named edges and network files (fused_edges, fused_export) ----
  edgeReport = edge_report(say, fit, outDir, 'joint_estimation', 5, opts.figure);
  % ---- end of named edges ----

  say(['\nSummary: %d layers x %d variables, weights chosen by ' path.criterion ' (lambda1 = %.4g, ', ...
       'lambda2 = %.4g); %d blocks; with screening %.3g s instead of %.3g s (%s), ', ...
       'same solution to %.1g; precision %.1f%%, edges found %.1f%%, false edges %.2f%% ', ...
       '(mean over layers).\n'], ...
      K, p, lambda1, lambda2, numel(blocks), screenedTime, fullTime, timingBrief, ...
      relativeDifference, 100 * mean(precision(~isnan(precision))), 100 * mean(tpr), 100 * mean(fpr));

  result = struct();
  result.data = data;
  result.lambda1 = lambda1;
  result.lambda2 = lambda2;
  result.blocks = blocks;
  result.nk = nk;
  result.full = fullFit;
  result.screened = fit;
  result.maxDifference = maxDifference;
  result.relativeDifference = relativeDifference;
  result.objectiveGap = objectiveGap;
  result.path = path;
  result.precision = precision;
  result.tpr = tpr;
  result.fpr = fpr;
  result.files = files;
  result.edgeReport = edgeReport;
  if nargout > 0
    varargout{1} = result;   % called bare, the demo shows only its report
  end
end

function text = block_text(blocks, indent)
  % Each block as runs of consecutive variables, e.g. 21-30,35, with its
  % size; single variables are left out (they are counted above).
  parts = {};
  for b = 1:numel(blocks)
    idx = blocks{b};
    if numel(idx) < 2
      continue;
    end
    breaks = [0, find(diff(idx) > 1), numel(idx)];
    runs = cell(1, numel(breaks) - 1);
    for r = 1:numel(breaks) - 1
      first = idx(breaks(r) + 1);
      last = idx(breaks(r + 1));
      if first == last
        runs{r} = sprintf('%d', first);
      else
        runs{r} = sprintf('%d-%d', first, last);
      end
    end
    parts{end + 1} = sprintf('%s (%d)', strjoin(runs, ','), numel(idx)); %#ok<AGROW>
  end
  % Wrapped to lines of about 80 characters.
  text = indent;
  lineLength = numel(indent);
  for i = 1:numel(parts)
    piece = parts{i};
    if i < numel(parts), piece = [piece, ' |']; end
    if lineLength + numel(piece) + 1 > 80 && lineLength > numel(indent)
      text = sprintf('%s\n%s', text, indent);
      lineLength = numel(indent);
    end
    text = [text, ' ', piece]; %#ok<AGROW>
    lineLength = lineLength + numel(piece) + 1;
  end
end

function [found, planted, reported] = change_recovery(fit, Theta)
  % The changes between consecutive layers of the estimate and of the
  % truth, by the rule of fused_edges and the path's report (an edge that
  % appears, vanishes or changes value); found: the same pair changing
  % between the same two layers in both.
  estimate = fused_edges(fit, 'Output', 'struct');
  truth = fused_edges(struct('Theta', Theta), 'Output', 'struct');
  reported = sum([estimate.changes]);
  planted = sum([truth.changes]);
  found = 0;
  if isempty(estimate) || isempty(truth)
    return;
  end
  [both, at] = ismember([[estimate.i].', [estimate.j].'], [[truth.i].', [truth.j].'], 'rows');
  changedHere = vertcat(estimate(both).changeKind) > 0;
  changedThere = vertcat(truth(at(both)).changeKind) > 0;
  found = nnz(changedHere & changedThere);
end

function [sentence, brief] = timing_text(fullTime, screenedTime)
  % What screening did to the time, in words that hold for a small
  % difference too: a tenth either way is within the noise of one run.
  if fullTime > 1.1 * screenedTime
    sentence = sprintf('Screening saved %.2g s of %.2g s: %.2g times faster.', fullTime - screenedTime, ...
                       fullTime, fullTime / screenedTime);
    brief = sprintf('%.2gx faster', fullTime / screenedTime);
  elseif screenedTime > 1.1 * fullTime
    sentence = sprintf(['Screening took %.2g s more (%.2g s against %.2g s for the whole problem): its ' ...
                        'blocks are too small here to pay for solving them one by one.'], ...
                       screenedTime - fullTime, screenedTime, fullTime);
    brief = sprintf('%.2gx slower', screenedTime / fullTime);
  else
    sentence = sprintf(['Screening made no difference to the time that one run can measure (%.2g s ' ...
                        'against %.2g s).'], screenedTime, fullTime);
    brief = 'no measurable difference';
  end
end

function [precision, tpr, fpr, found] = support_rates(Z, Theta)
  p = size(Z, 1);
  K = size(Z, 3);
  upper = triu(true(p), 1);
  estimated = edge_changes(Z);
  truth = edge_changes(Theta);
  found = estimated.edges;
  precision = nan(1, K);
  tpr = zeros(1, K);
  fpr = zeros(1, K);
  for k = 1:K
    est = estimated.adjacency(:, :, k);
    actual = truth.adjacency(:, :, k);
    est = est(upper);
    actual = actual(upper);
    if any(est)
      precision(k) = sum(est & actual) / sum(est);
    end
    tpr(k) = sum(est & actual) / max(1, sum(actual));
    fpr(k) = sum(est & ~actual) / max(1, sum(~actual));
  end
end
