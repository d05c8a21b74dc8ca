% LEUKEMIA_DEMO  Gene networks of four B-cell stages of leukemia, estimated jointly.
%
%   RESULT = LEUKEMIA_DEMO(OUTDIR)
%   RESULT = LEUKEMIA_DEMO(OUTDIR, 'name', value, ...)
%
%   Reads the ALL data set (128 acute lymphoblastic leukemia patients,
%   12625 probes; exported by scripts/export_leukemia.R into OUTDIR/leukemia,
%   which make demo-leukemia does), keeps the patients of the ordered B-cell
%   stages B1, B2, B3, B4 (19, 36, 23 and 12 patients) as four layers and the
%   p most variable probes. FUSED_PRECISION_PATH fits the fused estimate to
%   each stage's correlations ('Standardize', the probes differ in spread)
%   over a grid of weights (lambda1: sparsity, lambda2: fusion of
%   consecutive stages) and chooses the weights by a criterion (by default
%   the path's own, stability selection on half-samples of each stage). The demo then reports the blocks of probes the chosen fit
%   splits into, the edges of each stage, the edges all stages share, those
%   that appear, vanish or change value from one stage to the next (the
%   strongest listed by name with their partial correlation), the hub probes of each stage
%   (most edges), the chosen weights and the criterion, and writes three
%   figures into OUTDIR: leukemia_graphs.png (PLOT_FUSED_GRAPHS),
%   leukemia_network.png (PLOT_FUSED_NETWORK) and leukemia_path.png
%   (PLOT_FUSED_PATH).
%
%   OUTDIR must exist and must not be the repository root; empty or left
%   out, the figures go to fullfile(tempdir, 'leukemia_demo') (and the
%   export is looked for there unless 'dataDir' names it).
%   OUTDIR is also searched for the built modules (a CMake build folder
%   holds them); they may be on the path instead, with the toolbox folder.
%
%   Options (name, value):
%     'dataDir'    folder of the export          (default fullfile(OUTDIR, 'leukemia'))
%     'p'          probes kept, the most variable (default 300)
%     'stages'     the stages, in order          (default {'B1', 'B2', 'B3', 'B4'})
%     'lambda1s'   lambda1 grid                  (default [], chosen by
%     'lambda2s'   lambda2 grid                  FUSED_PRECISION_PATH from the data)
%     'numLambda1' points of the automatic lambda1 grid        (default 10)
%     'lambda1Ratio' its smallest over largest lambda1          (default 0.1,
%                  the path's; the selection stops where the half-samples'
%                  edges become unstable, long before the dense end)
%     'criterion'  'stability', 'ebic', 'bic', 'aic' or 'cv'  (default
%                  'stability', the path's default)
%     'parallel'   workers of the path ('Parallel')  (default 1)
%     'ebicGamma'  gamma of the eBIC             (default 0.5)
%     'path'       a result of FUSED_PRECISION_PATH on the same probes and
%                  stages: the report and figures are made from it and
%                  nothing is fitted             (default [], fit)
%     'hubs'       hub probes listed per stage   (default 5)
%     'listed'     changed edges listed per pair of stages (default 5)
%     'figures'    write the PNG figures and the edge files (default true)
%     'quiet'      print nothing                 (default false)
%
%   RESULT holds the data (DATA, from LOAD_LEUKEMIA), the path, the chosen
%   fit, the block labels, and the counts reported: edges (1-by-K), shared
%   (edges in every stage), appear, vanish, changeValue, stay (1-by-(K-1):
%   the changes between consecutive stages, by the rule of FUSED_EDGES and
%   the path's report; stay: edges of both with one value), degree (p-by-K),
%   hubs (1-by-K struct of names and degrees), changes (1-by-(K-1) struct of
%   the listed pairs: appear, vanish, value) and the figure files.
%
%   See also LOAD_LEUKEMIA, FUSED_PRECISION_PATH, PLOT_FUSED_GRAPHS,
%   PLOT_FUSED_PATH.

function varargout = leukemia_demo(outDir, varargin)
  if nargin < 1, outDir = []; end
  defaults = struct('dataDir', '', 'p', 300, 'stages', {{'B1', 'B2', 'B3', 'B4'}}, ...
                    'lambda1s', [], 'lambda2s', [], 'numLambda1', 10, 'lambda1Ratio', 0.1, ...
                    'criterion', 'stability', 'ebicGamma', 0.5, 'path', [], 'hubs', 5, ...
                    'listed', 5, 'figures', true, 'quiet', false, 'parallel', 1);
  opts = demo_options('leukemia_demo', defaults, varargin);
  outDir = output_folder('leukemia_demo', outDir);
  if isempty(opts.dataDir), opts.dataDir = fullfile(outDir, 'leukemia'); end
  say = @(varargin) print_unless(opts.quiet, varargin{:});

  find_modules('leukemia_demo', outDir);

  data = load_leukemia(opts.dataDir, opts.p, opts.stages);
  K = numel(data.stages);
  p = numel(data.probes);
  say('Leukemia stages as layers: %s\n', data.source);
  say('  patients per stage:  %s\n', strjoin(arrayfun(@(k) sprintf('%s %d', data.stages{k}, ...
      data.nk(k)), 1:K, 'UniformOutput', false), ', '));
  say('  probes:              the %d most variable of %d (variance over the %d patients kept)\n', ...
      p, data.allProbes, sum(data.nk));

  if isempty(opts.path)
    say('Fitting the weight path to the correlations of each stage (criterion %s) ...\n', ...
        opts.criterion);
    path = fused_precision_path(data.X, opts.lambda1s, opts.lambda2s, 'Standardize', true, ...
                                'Criterion', opts.criterion, 'EBICGamma', opts.ebicGamma, ...
                                'NumLambda1', opts.numLambda1, 'Lambda1Ratio', opts.lambda1Ratio, ...
                                'Parallel', opts.parallel, 'VariableNames', data.probes, ...
                                'LayerNames', data.stages);
  else
    path = opts.path;
  end
  fit = check_path(path, p, K);
  Theta = fit.Theta;

  i1 = path.index(1);
  i2 = path.index(2);
  stability = strcmpi(path.criterion, 'stability') && isfield(path, 'selection') && ...
              isfield(path.selection, 'subsamples');
  if stability
    % StARS: the instabilities at the choice, as the selector measured them.
    sel = path.selection;
    say(['\nChosen weights (stability selection on %d half-samples of each stage: the smallest ' ...
         'weights whose instability stays <= %g):\n'], sel.subsamples, sel.beta);
    if isnan(sel.changeInstability(i2))
      % Step B walks lambda2 only where the permutation test finds that the
      % stages differ; otherwise the fully fused fit is the choice.
      change = 'change instability not measured: the stages were not found to differ';
    else
      change = sprintf('change instability %.3g', sel.changeInstability(i2));
    end
    say('  lambda1 = %.5g, lambda2 = %.5g; edge instability %.3g, %s\n', ...
        path.lambda1(i1), path.lambda2(i2), sel.edgeInstability(i1), change);
    if isfield(sel, 'fits')
      say('  %d half-sample fits, the selection stopped where the instabilities crossed the bound\n', ...
          sel.fits);
    end
  else
    criterionValues = nan(numel(path.lambda1), numel(path.lambda2));
    if isfield(path, lower(path.criterion))
      criterionValues = path.(lower(path.criterion));
    end
    say('\nChosen weights (minimum of %s', upper(path.criterion));
    if strcmpi(path.criterion, 'ebic') && isfield(path, 'ebicGamma')
      say(', gamma = %g', path.ebicGamma);
    end
    say(' over %d x %d grid points):\n', numel(path.lambda1), numel(path.lambda2));
    say('  lambda1 = %.5g, lambda2 = %.5g; %s = %.6g\n', path.lambda1(i1), path.lambda2(i2), ...
        upper(path.criterion), criterionValues(i1, i2));
  end
  if isfield(path, 'lambda1Max')
    say('  (lambda1 = %.3g of lambda1Max = %.5g, above which no stage has an edge)\n', ...
        path.lambda1(i1) / path.lambda1Max, path.lambda1Max);
  end
  say('  grids: lambda1 %s\n         lambda2 %s\n', mat2str(path.lambda1, 4), ...
      mat2str(path.lambda2, 4));
  if isfield(path, 'converged')
    fitted = true(size(path.converged));
    if isfield(path, 'fitted')
      fitted = path.fitted;
    end
    say('  fits of the full data converged: %d of %d', nnz(path.converged & fitted), nnz(fitted));
    if isfield(path, 'iterations')
      say(' (iterations: %d in all, %d at the chosen point)', sum(path.iterations(:)), ...
          path.iterations(i1, i2));
    end
    say('\n');
  end
  if isfield(path, 'time') && isscalar(path.time)
    say('  time for the path: %.1f s\n', path.time);
  end
  if ~isfield(path, 'report')
    % A path of an older release: its grid edges, said here.
    if i1 == 1 || i1 == numel(path.lambda1)
      say('  NOTE: the chosen lambda1 is at the end of the grid; widen it (option lambda1s)\n');
    end
    if i2 == 1 && numel(path.lambda2) > 1
      say('  NOTE: the chosen lambda2 is the largest of the grid: the criterion prefers the\n');
      say('  stages fused as far as the grid allows (larger values: option lambda2s)\n');
    end
  end

  if isfield(path, 'report')
    % The path's own account of its choice: grid edges, full fusion and,
    % when fused, the permutation test of the stage labels.
    say('What the data support at this choice (selector %s):\n', path.criterion);
    say('  %s\n', path.report.summary{:});
  end

  labels = reshape(fit.blocks, 1, p);
  [blockSizes, blockOrder] = block_sizes(labels);
  say('\nBlocks: the chosen fit splits the %d probes into %d independent blocks\n', p, ...
      numel(blockSizes));
  say('  (%d of two or more probes, %d single probes with no edge in any stage)\n', ...
      nnz(blockSizes > 1), nnz(blockSizes == 1));
  shown = 0;
  for b = 1:numel(blockSizes)
    if blockSizes(b) < 2 || shown == 8
      continue;
    end
    shown = shown + 1;
    members = find(labels == blockOrder(b));
    say('  %4d probes: %s\n', numel(members), name_list(data.probes(members), 6));
  end
  if nnz(blockSizes > 1) > shown
    say('  ... and %d smaller blocks\n', nnz(blockSizes > 1) - shown);
  end

  e = edge_changes(Theta);
  say('\nEdges per stage (pairs of probes with a non-zero partial correlation):\n');
  say('  %s\n', strjoin(arrayfun(@(k) sprintf('%s %d', data.stages{k}, e.edges(k)), 1:K, ...
      'UniformOutput', false), ', '));
  % What changes from one stage to the next, by the rule of fused_edges and
  % the path's report: an edge appears, vanishes or changes value.
  named = fit;
  named.variableNames = data.probes;
  named.layerNames = data.stages;
  E = fused_edges(named, 'Output', 'struct');
  [kind, pc, value] = deal(zeros(0, K - 1), zeros(0, K), zeros(0, K));
  if ~isempty(E)
    [kind, pc, value] = deal(vertcat(E.changeKind), vertcat(E.partialCorrelation), vertcat(E.value));
  end
  sameValue = sum(all(bsxfun(@eq, value, value(:, 1)), 2) & all(value ~= 0, 2));
  say('  in all %d stages: %d, %d of them with one value of Theta_ij in every stage\n', K, e.shared, sameValue);

  changes = struct('from', {}, 'to', {}, 'appear', {}, 'vanish', {}, 'value', {});
  [appear, vanish, changeValue, stay] = deal(zeros(1, K - 1));
  if K > 1
    say('\nFrom one stage to the next (edges that appear / vanish / change value / stay the same):\n');
  end
  for k = 1:K - 1
    appear(k) = nnz(kind(:, k) == 1);
    vanish(k) = nnz(kind(:, k) == 2);
    changeValue(k) = nnz(kind(:, k) == 3);
    stay(k) = nnz(kind(:, k) == 0 & value(:, k) ~= 0);
    say('  %s -> %s: %d appear, %d vanish, %d change value, %d stay the same\n', data.stages{k}, ...
        data.stages{k + 1}, appear(k), vanish(k), changeValue(k), stay(k));
    changes(k).from = data.stages{k};
    changes(k).to = data.stages{k + 1};
    changes(k).appear = strongest(E, kind(:, k) == 1, pc(:, k + 1), pc(:, k + 1), opts.listed);
    changes(k).vanish = strongest(E, kind(:, k) == 2, pc(:, k), pc(:, k), opts.listed);
    changes(k).value = strongest(E, kind(:, k) == 3, pc(:, k + 1) - pc(:, k), pc(:, k + 1), opts.listed, pc(:, k));
    say_pairs(say, 'appear', changes(k).appear, sprintf('partial correlation in %s', data.stages{k + 1}));
    say_pairs(say, 'vanish', changes(k).vanish, sprintf('partial correlation in %s', data.stages{k}));
    say_pairs(say, 'change value', changes(k).value, sprintf('partial correlation in %s -> %s', ...
              data.stages{k}, data.stages{k + 1}));
  end

  say('\nHub probes of each stage (most edges):\n');
  hubs = struct('names', {}, 'degree', {});
  for k = 1:K
    [~, order] = sort(-e.degree(:, k));   % stable: ties keep the variance order
    order = order(1:min(opts.hubs, p));
    order = order(e.degree(order, k) > 0);
    hubs(k).names = data.probes(order);
    hubs(k).degree = e.degree(order, k).';
    text = strjoin(arrayfun(@(h) sprintf('%s (%d)', hubs(k).names{h}, hubs(k).degree(h)), ...
                   1:numel(order), 'UniformOutput', false), ', ');
    if isempty(text), text = 'none: no edges'; end
    say('  %-4s %s\n', data.stages{k}, text);
  end

  % ---- Named edges and network files (fused_edges, fused_export) ----
  % Probe and stage names on the chosen fit (named above), also when a
  % given path had none.
  edgeReport = edge_report(say, named, outDir, 'leukemia', opts.listed, opts.figures);
  % ---- end of named edges ----

  files = struct('graphs', '', 'path', '', 'network', '');
  if opts.figures
    files.graphs = fullfile(outDir, 'leukemia_graphs.png');
    plot_fused_graphs(named, 'File', files.graphs, 'Title', sprintf( ...
                      'ALL, B-cell stages: %d probes, lambda1 = %.4g, lambda2 = %.4g (%s)', ...
                      p, path.lambda1(i1), path.lambda2(i2), upper(path.criterion)));
    files.network = fullfile(outDir, 'leukemia_network.png');
    % A thousand edges among 300 probes draw as a tangle: the 300 strongest
    % (and every change) keep the drawing readable; its key says so.
    plot_fused_network(named, 'File', files.network, 'MaxEdges', 300, 'Title', sprintf( ...
                       'ALL, B-cell stages: the network of %d probes in each stage (%s choice)', ...
                       p, upper(path.criterion)));
    files.path = fullfile(outDir, 'leukemia_path.png');
    plot_fused_path(path, 'File', files.path, 'Title', ...
                    sprintf('ALL, B-cell stages B1..B4, %d probes: choice of the weights', p));
    say('\nFigures:\n  %s (graphs per stage and their changes)\n', files.graphs);
    say('  %s (the network of each stage, one layout, the changes coloured)\n', files.network);
    say('  %s (criteria along the weight path)\n', files.path);
  end

  result = struct('data', data, 'path', path, 'fit', fit, ...
                  'blocks', labels, 'edges', e.edges, 'shared', e.shared, 'appear', appear, ...
                  'vanish', vanish, 'changeValue', changeValue, 'stay', stay, 'degree', e.degree, 'hubs', hubs, ...
                  'changes', changes, 'files', files);
  result.edgeReport = edgeReport;
  if nargout > 0
    varargout{1} = result;
  end
end

function fit = check_path(path, p, K)
  id = 'leukemia_demo:badPath';
  if ~isstruct(path) || ~isscalar(path) || ~all(isfield(path, {'fit', 'index', 'lambda1', ...
                                                                'lambda2', 'criterion'}))
    error(id, 'the path must be a result of fused_precision_path (fields fit, index, ...)');
  end
  fit = path.fit;
  if ~isstruct(fit) || ~isfield(fit, 'Theta') || ~isequal(size(fit.Theta, 1), size(fit.Theta, 2), p) ...
     || size(fit.Theta, 3) ~= K || ~isfield(fit, 'blocks') || numel(fit.blocks) ~= p
    error(id, ['path.fit must hold Theta, %d-by-%d-by-%d, and blocks, 1-by-%d: a path fitted ', ...
               'on the same probes and stages'], p, p, K, p);
  end
end

function [sizes, ids] = block_sizes(labels)
  % Block sizes, largest first (ties: smallest label first).
  ids = unique(labels);
  sizes = arrayfun(@(b) nnz(labels == b), ids);
  [~, order] = sort(-sizes);
  sizes = sizes(order);
  ids = ids(order);
end

function text = name_list(names, most)
  if numel(names) <= most
    text = strjoin(names, ', ');
  else
    text = sprintf('%s, ... (%d more)', strjoin(names(1:most), ', '), numel(names) - most);
  end
end

function pairs = strongest(E, mask, strength, shown, most, before)
  % The edges of MASK (rows of E) with the largest |STRENGTH|, with the
  % partial correlation SHOWN (and, for a change of value, the one BEFORE).
  rows = find(mask);
  [~, order] = sort(-abs(strength(rows)));     % stable: ties keep the pair order
  rows = reshape(rows(order(1:min(most, numel(order)))), 1, []);
  pairs = struct('first', arrayfun(@(r) E(r).source, rows, 'UniformOutput', false), ...
                 'second', arrayfun(@(r) E(r).target, rows, 'UniformOutput', false), ...
                 'partialCorrelation', num2cell(shown(rows).'));
  if nargin > 5
    [pairs.before] = deal(0);
    for q = 1:numel(rows)
      pairs(q).before = before(rows(q));
    end
  end
end

function say_pairs(say, what, pairs, measure)
  if isempty(pairs)
    return;
  end
  if isfield(pairs, 'before')
    text = arrayfun(@(q) sprintf('%s-%s (%+.2f -> %+.2f)', q.first, q.second, q.before, q.partialCorrelation), ...
                    pairs, 'UniformOutput', false);
  else
    text = arrayfun(@(q) sprintf('%s-%s (%+.2f)', q.first, q.second, q.partialCorrelation), ...
                    pairs, 'UniformOutput', false);
  end
  say('      strongest that %s (%s): %s\n', what, measure, strjoin(text, ', '));
end
