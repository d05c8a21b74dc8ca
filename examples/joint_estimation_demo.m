% JOINT_ESTIMATION_DEMO  Estimate K related sparse precision matrices at once.
%
%   RESULT = JOINT_ESTIMATION_DEMO(OUTDIR)
%   RESULT = JOINT_ESTIMATION_DEMO(OUTDIR, 'name', value, ...)
%
%   Makes synthetic data with a fixed seed (K layers of p variables whose
%   true graphs are block structured and change a little from layer to
%   layer), then minimises
%
%     sum_k n_k*(-log det Theta_k + trace(S_k*Theta_k))
%       + lambda1 * sum_k sum_{i~=j} |Theta_k(i,j)|
%       + lambda2 * sum_{k<K} sum_{i~=j} |Theta_{k+1}(i,j) - Theta_k(i,j)|
%
%   with FUSED_PRECISION twice: as one problem ('Screening', false), and
%   split by SCREENING into independent blocks solved one by one. It prints the blocks, the iterations, times and
%   objective of both ways, how far apart the two solutions are and how well
%   each layer's true graph is recovered, and writes a figure of the true
%   and estimated supports to OUTDIR/joint_estimation_supports.png.
%
%   OUTDIR is also searched for the built modules (a CMake build folder
%   holds them); they may be on the path instead, with the toolbox folder.
%
%   Options (name, value):
%     'p'          number of variables                   (default 120)
%     'K'          number of layers                      (default 4)
%     'n'          samples per layer, scalar or 1-by-K   (default 150, 175, 200, ...)
%     'lambda1'    sparsity weight                       (default 0.15*mean(n))
%     'lambda2'    fusion weight                         (default 0.15*mean(n))
%     'blockSize'  variables per true block              (default 10)
%     'changes'    edges moved from one layer to the next (default 6)
%     'seed'       seed of the synthetic data            (default 1)
%     'tolRel'     the solver's Tolerance                 (default 1e-6)
%     'figure'     write the PNG figure                  (default true)
%     'quiet'      print nothing                         (default false)
%
%   RESULT holds the data, both solutions, the blocks, iterations, times,
%   objectives, the difference of the two solutions and the support
%   recovery rates per layer.
%
%   See also FUSED_PRECISION, MAKE_LAYERED_DATA, SCREENING.

function varargout = joint_estimation_demo(outDir, varargin)
  if nargin < 1 || isempty(outDir), outDir = pwd; end
  defaults = struct('p', 120, 'K', 4, 'n', [], 'lambda1', [], 'lambda2', [], ...
                    'blockSize', 10, 'changes', 6, 'seed', 1, 'tolRel', 1e-6, ...
                    'figure', true, 'quiet', false);
  opts = demo_options('joint_estimation_demo', defaults, varargin);
  find_modules('joint_estimation_demo', outDir);
  say = @(varargin) print_unless(opts.quiet, varargin{:});

  p = opts.p;
  K = opts.K;
  nk = opts.n;
  if isempty(nk), nk = 150 + 25 * (0:K - 1); end
  if isscalar(nk), nk = repmat(nk, 1, K); end
  nk = reshape(nk, 1, K);
  lambda1 = opts.lambda1;
  lambda2 = opts.lambda2;
  if isempty(lambda1), lambda1 = 0.15 * mean(nk); end
  if isempty(lambda2), lambda2 = 0.15 * mean(nk); end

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
  say('  weights:                lambda1 = %g (sparsity), lambda2 = %g (fusion of layers)\n', ...
      lambda1, lambda2);
  say('  data seed:              %d\n\n', opts.seed);

  % The whole problem at once.
  started = tic;
  fullFit = fused_precision(S, lambda1, lambda2, 'SampleSizes', nk, 'Tolerance', opts.tolRel, ...
                            'Screening', false);
  Zfull = fullFit.Theta;
  fullTime = toc(started);

  % Screened: independent blocks, solved one by one.
  started = tic;
  fit = fused_precision(S, lambda1, lambda2, 'SampleSizes', nk, 'Tolerance', opts.tolRel);
  screenedTime = toc(started);
  Zscr = fit.Theta;

  blocks = arrayfun(@(b) find(fit.blocks == b), 1:max(fit.blocks), 'UniformOutput', false);
  sizes = cellfun(@numel, blocks);
  say('Screening the stack n_k*S_k splits the %d variables into %d independent blocks\n', ...
      p, numel(blocks));
  say('(%d of two or more variables, %d single variables that get no edge):\n', ...
      sum(sizes > 1), sum(sizes == 1));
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
  speedup = fullTime / screenedTime;
  say('\nBoth ways give the same solution (solver tolerance %g):\n', opts.tolRel);
  say('  largest entry difference %.2g, that is %.2g of the largest entry;\n', ...
      maxDifference, relativeDifference);
  say('  objectives differ by %.2g relative.\n', objectiveGap);
  say('Screening saved %.2f s of %.2f s: %.1f times faster.\n\n', ...
      fullTime - screenedTime, fullTime, speedup);

  [tpr, fpr, foundEdges] = support_rates(Zscr, data.Theta);
  say('Support recovery per layer (estimated edges i<j against the true ones):\n');
  say('  layer   true edges   estimated edges   true positive rate   false positive rate\n');
  for k = 1:K
    say('  %5d   %10d   %15d   %18.3f   %19.4f\n', k, trueEdges(k), foundEdges(k), tpr(k), fpr(k));
  end
  say('  (true positive rate: share of the true edges found; false positive rate:\n');
  say('   share of the non-edges estimated as edges)\n');

  figureFile = '';
  if opts.figure
    figureFile = fullfile(outDir, 'joint_estimation_supports.png');
    try
      plot_supports(figureFile, Zscr, data.Theta);
      say('\nFigure: true (top) and estimated (bottom) supports per layer; black: edges,\n');
      say('red: false edges, blue: missed edges. Written to\n  %s\n', figureFile);
    catch err
      say('\nThe figure could not be written: %s\n', err.message);
      figureFile = '';
    end
  end

  say(['\nSummary: %d layers x %d variables split into %d blocks; with screening %.2f s ', ...
       'instead of %.2f s (%.1fx faster), same solution to %.1g; edges found %.1f%%, ', ...
       'false edges %.2f%% (mean over layers).\n'], ...
      K, p, numel(blocks), screenedTime, fullTime, speedup, relativeDifference, ...
      100 * mean(tpr), 100 * mean(fpr));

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
  result.tpr = tpr;
  result.fpr = fpr;
  result.figureFile = figureFile;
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

function [tpr, fpr, found] = support_rates(Z, Theta)
  p = size(Z, 1);
  K = size(Z, 3);
  upper = triu(true(p), 1);
  estimated = edge_changes(Z);
  truth = edge_changes(Theta);
  found = estimated.edges;
  tpr = zeros(1, K);
  fpr = zeros(1, K);
  for k = 1:K
    est = estimated.adjacency(:, :, k);
    actual = truth.adjacency(:, :, k);
    est = est(upper);
    actual = actual(upper);
    tpr(k) = sum(est & actual) / max(1, sum(actual));
    fpr(k) = sum(est & ~actual) / max(1, sum(~actual));
  end
end

function plot_supports(file, Z, Theta)
  p = size(Z, 1);
  K = size(Z, 3);
  % Inches at 72 pixels each: 432 pixels across per layer.
  width = 6 * K;
  height = 10;
  device = {'-dpng', '-r72'};
  if exist('OCTAVE_VERSION', 'builtin')
    % Without a display Octave draws through gnuplot; its notice that the
    % toolkit is little maintained says nothing about this figure.
    warning('off', 'Octave:gnuplot-graphics');
    warning('off', 'print:nogs');
    if ~strcmp(graphics_toolkit(), 'gnuplot') && ...
       any(strcmp(available_graphics_toolkits(), 'gnuplot'))
      graphics_toolkit('gnuplot');
    end
    if strcmp(graphics_toolkit(), 'gnuplot')
      % gnuplot writes the PNG itself (-dpng would need Ghostscript), at
      % 72 pixels per inch of the paper position.
      device = {'-dpngcairo'};
    end
  end
  f = figure('Visible', 'off');
  set(f, 'PaperUnits', 'inches', 'PaperSize', [width height], ...
      'PaperPosition', [0 0 width height]);
  offdiag = ~eye(p);
  for k = 1:K
    truth = (Theta(:, :, k) ~= 0) & offdiag;
    est = (Z(:, :, k) ~= 0) & offdiag;
    subplot(2, K, k);
    dots(truth, [0 0 0], p);
    title(sprintf('layer %d: true graph, %d edges', k, nnz(triu(truth))));
    subplot(2, K, K + k);
    dots(truth & est, [0 0 0], p);
    hold on;
    dots(truth & ~est, [0.3 0.55 1], p);
    dots(~truth & est, [0.9 0.1 0.05], p);
    hold off;
    title(sprintf('estimate: %d found, %d false, %d missed', nnz(triu(truth & est)), ...
                  nnz(triu(~truth & est)), nnz(triu(truth & ~est))));
  end
  print(f, file, device{:});
  close(f);
end

function dots(mask, colour, p)
  % One dot per entry, row down and column across, as the matrix is written.
  [r, c] = find(mask);
  plot(c, r, 'o', 'MarkerSize', 2, 'MarkerFaceColor', colour, 'MarkerEdgeColor', colour);
  axis([0.5, p + 0.5, 0.5, p + 0.5]);
  axis ij;
  axis square;
  set(gca, 'XTick', [], 'YTick', [], 'Box', 'on');
end
