function varargout = plot_fused_network(X, varargin)
% PLOT_FUSED_NETWORK  Draw the network of each layer as nodes and edges, one layout for all layers, the changes coloured.
%
%   PLOT_FUSED_NETWORK(FIT)
%   PLOT_FUSED_NETWORK(FIT, 'Name', value, ...)
%   H = PLOT_FUSED_NETWORK(...)
%
%   FIT is a fit of FUSED_PRECISION (its Theta, variableNames and
%   layerNames), a path of FUSED_PRECISION_PATH (its chosen fit), or a
%   Theta alone: a p-by-p-by-K stack, its sparse form (a 1-by-K cell of
%   p-by-p layers) or one p-by-p matrix. Variables i ~= j are joined in
%   layer k when |Theta_k(i,j)| or |Theta_k(j,i)| exceeds 'Threshold'.
%
%   One panel per layer draws its graph: the variables as named nodes,
%   placed once for all layers by Graphviz (the same fit gives the same
%   picture: the layout's seed is fixed), and its edges coloured by what
%   happened from the layer before, by the rule the reports and FUSED_EDGES
%   count by: grey where the edge is there with the same value, green where
%   it appears, orange where it changes value, and dashed purple where an
%   edge of the layer before vanishes. The first layer's edges are grey.
%   Nodes that carry a change from the layer before are black. An edge is
%   the wider, the larger its partial correlation
%   -Theta_ij / sqrt(Theta_ii * Theta_jj) (in four steps, the key says
%   which); without a positive diagonal (logical layers) every edge has one
%   width. Panel titles count every change, also those not drawn. More than
%   five layers wrap into rows.
%
%   Layers without an order (a fit with 'Fusion', 'all' or 'group') are
%   compared each with all the others, as their report compares every pair
%   of layers: grey where the edge is in every layer with one value, green
%   where it is not in every layer, orange where it is in every layer with
%   values that differ (not for 'group', which ties which edges exist, not
%   their values), dashed purple where the pair is an edge only in other
%   layers. 'Fusion' sets the comparison for a Theta given alone.
%
%   For large p, 'Nodes', 'changes' keeps the variables that carry a change
%   between some consecutive layers, and 'MaxEdges' the strongest edges
%   (the largest partial correlation in any layer). 'auto' does both beyond
%   150 variables with an edge: those with a change, and at most 600 of
%   their edges, the changes first, then the strongest. Up to 'MaxNames' nodes are named, those with
%   the most changes (then the most edges) first, each where it covers no
%   name placed before; a name is cut at about 110 pixels, with an ellipsis.
%   The key says what was left out.
%
%   Options (name, value; names are not case-sensitive):
%     'Names'       p variable names, a cell array of text  (default: the fit's,
%                                                           or indices)
%     'LayerNames'  K layer names                           (default: the fit's,
%                                                           or 'layer 1', ...)
%     'Threshold'   entries with |value| above it are edges  (default 0)
%     'Nodes'       'edges' (variables with an edge), 'changes' (with a
%                   change), 'all', or 'auto'               (default 'auto')
%     'MaxEdges'    draw at most this many edges, the strongest (default Inf)
%     'MaxNames'    name at most this many nodes            (default 30)
%     'PanelSize'   pixels across one panel, 120 to 4000    (default 420, more
%                                                           for many nodes, up
%                                                           to 700)
%     'Layout'      Graphviz's 'neato' or 'sfdp', or 'auto' (neato up to 500
%                   nodes, sfdp above)                      (default 'auto')
%     'Seed'        seed of the layout, a whole number       (default 1)
%     'File'        write the figure to this PNG file       (default '', no file)
%     'Visible'     show the figure on screen               (default false with a
%                                                           'File', true without)
%     'Title'       text over the figure                    (default '', none)
%     'Fusion'      'chain' (each layer against the one before), 'all' or
%                   'group' (each against all the others)   (default: the fit's,
%                                                           'chain' for a Theta)
%
%   Graphviz (https://graphviz.org; Debian's graphviz package) must be on
%   the PATH: only the node numbers and edges go to it, never the names.
%   The figure is laid out in pixels and written at 72 pixels per inch. H is
%   its handle; its axes are tagged 'layer1', ..., 'layerK' and 'key'. In a
%   panel, the edges of each kind are lines tagged 'stays', 'appears',
%   'changesValue' or 'vanishes' (one per width, UserData the pairs
%   i + p*(j-1), i > j, they draw), the nodes 'nodes' and 'changedNodes'
%   (UserData the variables), the names text tagged 'name'. Called with no
%   output and a 'File', the figure is closed once written.
%
%   Errors (identifiers):
%     plot_fused_network:badTheta      FIT not a fit, a path, a cell of p-by-p layers
%                                      or a real p-by-p-by-K array without NaN
%     plot_fused_network:badOption     an unknown option name, or options not in pairs
%     plot_fused_network:badValue      an option value of the wrong kind
%     plot_fused_network:sizeMismatch  'Names' or 'LayerNames' that do not match p or K
%     plot_fused_network:noGraphviz    Graphviz's neato or sfdp is not on the PATH
%     plot_fused_network:layoutFailed  Graphviz failed (its message is given)
%     plot_fused_network:cannotWrite   the PNG file could not be written
%   Warning plot_fused_network:missingGlyphs: no installed font draws some
%   character of the names (Octave); they show as <U+XXXX>.
%
%   Example:
%     Z = filter(1, [1 -0.6], randn(12, 110)).';   % 110 samples of a chain of 12
%     fit = fused_precision({Z(1:50, :), Z(51:110, :)}, 20, 5, 'Standardize', true);
%     plot_fused_network(fit, 'File', fullfile(tempdir, 'network.png'));
%
%   See also PLOT_FUSED_GRAPHS, FUSED_EDGES, FUSED_EXPORT, FUSED_PRECISION.

  caller = 'plot_fused_network';
  quiet = figure_warnings(); %#ok<NASGU>
  if nargin < 1
    error([caller ':badTheta'], '%s: pass FIT, a fit of fused_precision or its Theta.', caller);
  end
  defaults = struct('Names', {{}}, 'LayerNames', {{}}, 'Threshold', 0, 'Nodes', 'auto', ...
                    'MaxEdges', Inf, 'MaxNames', 30, 'PanelSize', [], 'Layout', 'auto', ...
                    'Seed', 1, 'File', '', 'Visible', [], 'Title', '', 'Fusion', []);
  opts = parse_options(caller, defaults, varargin);
  [layers, opts] = read_layer_figure(caller, X, 'FIT', opts, 'network.png');
  p = size(layers{1}, 1);
  K = numel(layers);
  opts = check_options(caller, opts, p, K);

  % Every pair that is an edge in some layer, its value and strength in each.
  L = pair_values(layers, opts.Threshold);
  C = figure_changes(L, opts.Fusion);
  edges = cellfun(@(A) find(A), L(:), 'UniformOutput', false);
  pairs = unique(vertcat(zeros(0, 1), edges{:}));
  [pi_, pj] = ind2sub([p, p], pairs);
  values = zeros(numel(pairs), K);
  strength = zeros(numel(pairs), K);
  diagonals = cellfun(@(A) full(diag(A)), layers, 'UniformOutput', false);
  partial = all(cellfun(@(d) isnumeric(d) && all(d > 0), diagonals));
  for k = 1:K
    values(:, k) = full(L{k}(pairs));
    if partial
      d = double(diagonals{k});
      strength(:, k) = abs(values(:, k)) ./ sqrt(d(pi_) .* d(pj));
    else
      strength(:, k) = double(values(:, k) ~= 0);
    end
  end

  % What is drawn: the nodes asked for, the edges among them, the strongest
  % first when there are more than 'MaxEdges'.
  [~, at] = ismember(vertcat(zeros(0, 1), C.appear{:}, C.vanish{:}, C.value{:}), pairs);
  changeCount = accumarray([pi_(at); pj(at)], 1, [p, 1]);   % per variable, over the layer pairs
  cap = opts.MaxEdges;
  changing = false(size(pairs));
  if strcmp(opts.Nodes, 'auto')
    % A few hundred nodes and their edges are already a tangle: beyond 150
    % variables with an edge, those that change are what a reader can
    % follow, and of their edges at most 600, the changes first (many
    % layers: nearly every variable changes somewhere).
    opts.Nodes = 'edges';
    if nnz(accumarray([pi_; pj], 1, [p, 1])) > 150 && any(changeCount)
      opts.Nodes = 'changes';
      cap = min(cap, 600);
      changing(at) = true;
    end
  end
  candidates = true(p, 1);
  if strcmp(opts.Nodes, 'changes')
    candidates = changeCount > 0;
  end
  keep = find(candidates(pi_) & candidates(pj));
  among = numel(keep);
  opts.changesFirst = any(changing);
  if numel(keep) > cap
    [~, order] = sortrows([-changing(keep), -max(strength(keep, :), [], 2)]);
    keep = sort(keep(order(1:cap)));
  end
  if strcmp(opts.Nodes, 'all')
    nodes = (1:p).';
  else
    nodes = unique([pi_(keep); pj(keep)]);
  end
  [~, ei] = ismember(pi_(keep), nodes);
  [~, ej] = ismember(pj(keep), nodes);
  xy = graph_layout(caller, numel(nodes), [ei, ej], opts);

  % Text, fitted to where it goes; the named nodes.
  shown = shown_text(caller, [opts.Names, opts.LayerNames, {opts.Title}]);
  if isempty(opts.Names)
    nodeNames = arrayfun(@(i) sprintf('%d', i), 1:p, 'UniformOutput', false);
  else
    nodeNames = shown(1:p);
  end
  layerNames = shown(numel(opts.Names) + (1:K));
  degree = accumarray([pi_(keep); pj(keep)], 1, [p, 1]);
  % Names for the nodes with the most changes, then the most edges.
  [~, order] = sortrows([-changeCount(nodes), -degree(nodes), nodes]);
  namedAt = order(1:min(opts.MaxNames, numel(nodes)));
  labels = cellfun(@(s) fit_text(s, 110, 8), nodeNames(nodes(namedAt)), 'UniformOutput', false);
  labels = [labels{:}];

  P = opts.PanelSize;
  if isempty(P)
    P = round(min(700, max(420, 30 * sqrt(numel(nodes)))));   % room for a few hundred nodes
  end
  headings = cell(1, K);
  for k = 1:K
    counts = {sprintf('%d edge%s', nnz(L{k}), repmat('s', 1, nnz(L{k}) ~= 1))};
    panel = find(C.layers == k);
    if ~isempty(panel) && C.ordered
      counts = {counts{1}, sprintf('from %s: %d appear', layerNames{k - 1}, numel(C.appear{panel})), ...
                sprintf('%d vanish', numel(C.vanish{panel})), sprintf('%d change value', numel(C.value{panel}))};
    elseif ~isempty(panel)
      counts = {counts{1}, sprintf('%d not in every layer', numel(C.appear{panel})), ...
                sprintf('%d only elsewhere', numel(C.vanish{panel}))};
      if C.values
        counts{end + 1} = sprintf('%d differ in value', numel(C.value{panel}));
      end
    end
    headings{k} = panel_heading(layerNames(k), counts, P);
  end

  % Kinds of edges: colour, line style, what the key says.
  % (the key's notes again once the names are placed: fewer, never wider)
  notes = key_notes(opts, p, numel(nodes), numel(keep), among, numel(namedAt), numel(nodes), C, partial);
  kinds = struct('tag', {'stays', 'vanishes', 'changesValue', 'appears'}, ...
                 'colour', {[0.70, 0.70, 0.70], [0.80, 0.40, 0.65], [0.90, 0.60, 0], [0, 0.62, 0.45]}, ...
                 'style', {'-', '--', '-', '-'}, ...
                 'label', {'as in the layer before', 'vanishes (dashed: in the layer before)', ...
                           'changes value', 'appears'});
  if ~C.ordered
    % Layers without an order: each against all the others.
    [kinds.label] = deal('in every layer, one value', 'only in other layers (dashed)', ...
                         'in every layer, values differ', 'not in every layer');
    if ~C.values
      kinds(1).label = 'in every layer';
      kinds(3) = [];
    end
  end
  widthSteps = [0.1, 0.2, 0.4];
  lineWidths = [0.7, 1.4, 2.2, 3.2];
  thickest = [1, 1.5, 1.5, 1.5];   % changes stand out of the grey at any width

  % Layout in pixels: figure title, then rows of panels (each with its
  % title), the key right of the first row.
  columns = K;
  if K > 5
    columns = ceil(K / ceil(K / 5));
  end
  rows = ceil(K / columns);
  gapX = 16;
  keyWidth = 24 + max([cellfun(@(s) 40 + text_width(s, 10), {kinds.label}), ...
                       cellfun(@(s) text_width(s, 9), notes), 40 + text_width('above 0.4', 10)]);
  width = 10 + columns * P + (columns - 1) * gapX + 20 + keyWidth;
  titleLines = {};
  if ~isempty(opts.Title)
    titleLines = fit_text(shown{end}, width - 24, 12, 2);
  end
  top = 12 + 22 * numel(titleLines);
  lines = zeros(1, rows);
  for k = 1:K
    r = ceil(k / columns);
    lines(r) = max(lines(r), numel(headings{k}));
  end
  titleHeight = 10 + 17 * lines;
  rowTop = top + cumsum([0, titleHeight(1:end - 1) + P + 14]);
  keyHeight = 60 + 26 * (numel(kinds) + numel(lineWidths) + 2) + 16 * numel(notes);
  height = max(rowTop(end) + titleHeight(end) + P + 10, top + titleHeight(1) + keyHeight);
  f = open_figure(width, height, opts.Visible);
  place = @(x, y, w, h) [x / width, 1 - (y + h) / height, w / width, h / height];

  % Node positions in the panel's pixels: the layout scaled to fit, with
  % room on the right for the names.
  room = 0;
  if ~isempty(labels)
    room = min(P / 3, 8 + max(cellfun(@(s) text_width(s, 8), labels)));
  end
  xy = fit_box(xy, [10, P - 10 - room], [10, P - 10]);
  [namedAt, labels, onLeft] = clear_labels(xy, namedAt, labels, P);
  notes = key_notes(opts, p, numel(nodes), numel(keep), among, numel(namedAt), ...
                    min(numel(nodes), opts.MaxNames), C, partial);
  for k = 1:K
    [r, c] = deal(ceil(k / columns), mod(k - 1, columns) + 1);
    ax = axes('Parent', f, 'Position', place(10 + (c - 1) * (P + gapX), rowTop(r) + titleHeight(r), P, P));
    set(ax, 'XLim', [0, P], 'YLim', [0, P], 'XTick', [], 'YTick', [], 'Box', 'on', ...
        'XColor', [0.75, 0.75, 0.75], 'YColor', [0.75, 0.75, 0.75], 'Tag', sprintf('layer%d', k));
    members = {keep(values(keep, k) ~= 0), [], [], []};
    active = [];
    panel = find(C.layers == k);
    if ~isempty(panel)
      [~, members{2}] = ismember(C.vanish{panel}, pairs(keep));
      [~, members{3}] = ismember(C.value{panel}, pairs(keep));
      [~, members{4}] = ismember(C.appear{panel}, pairs(keep));
      members(2:4) = cellfun(@(m) keep(m(m > 0)), members(2:4), 'UniformOutput', false);
      members{1} = setdiff(members{1}, [members{3}; members{4}]);
      moved = pairs(vertcat(zeros(0, 1), members{2:4}));
      active = unique([mod(moved - 1, p) + 1; floor((moved - 1) / p) + 1]);
    end
    for t = 1:numel(kinds)
      e = members{strcmp({'stays', 'vanishes', 'changesValue', 'appears'}, kinds(t).tag)};
      if isempty(e)
        continue;
      end
      if ~strcmp(kinds(t).tag, 'vanishes')
        width = strength(e, k);
      elseif C.ordered
        width = strength(e, k - 1);            % a vanished edge: as it was
      else
        width = max(strength(e, :), [], 2);    % an edge of other layers: its strongest
      end
      bin = 1 + sum(width > widthSteps, 2);
      if ~partial
        bin(:) = 2;
      end
      for w = unique(bin).'
        s = e(bin == w);
        [~, a] = ismember(pi_(s), nodes);
        [~, b] = ismember(pj(s), nodes);
        line('Parent', ax, 'XData', reshape([xy(a, 1), xy(b, 1), nan(numel(s), 1)].', [], 1), ...
             'YData', reshape([xy(a, 2), xy(b, 2), nan(numel(s), 1)].', [], 1), ...
             'Color', kinds(t).colour, 'LineStyle', kinds(t).style, 'LineWidth', thickest(t) * lineWidths(w), ...
             'Tag', kinds(t).tag, 'UserData', pairs(s));
      end
    end
    [~, at] = ismember(active, nodes);
    plain = setdiff(1:numel(nodes), at);
    draw_nodes(ax, xy, plain, nodes, [0.5, 0.5, 0.5], 2, 'nodes');
    draw_nodes(ax, xy, at, nodes, [0, 0, 0], 3, 'changedNodes');
    aligns = {'left', 'right'};
    for n = 1:numel(namedAt)
      text('Parent', ax, 'Position', [xy(namedAt(n), 1) + 5 - 10 * onLeft(n), xy(namedAt(n), 2)], ...
           'String', labels{n}, 'Interpreter', 'none', 'FontSize', 8, 'Color', [0.15, 0.15, 0.15], ...
           'HorizontalAlignment', aligns{1 + onLeft(n)}, 'VerticalAlignment', 'middle', ...
           'Clipping', 'off', 'Tag', 'name', 'UserData', nodes(namedAt(n)));
    end
    title(ax, headings{k}, 'Interpreter', 'none', 'FontSize', 10, 'FontWeight', 'normal');
  end

  keyLeft = 10 + columns * (P + gapX) + 4;
  ax = axes('Parent', f, 'Position', place(keyLeft, top + titleHeight(1), keyWidth, keyHeight), ...
            'Visible', 'off', 'XLim', [0, keyWidth], 'YLim', [0, keyHeight], 'Tag', 'key');
  heading = 'edges, against the layer before';
  if ~C.ordered
    heading = 'edges, against the other layers';
  end
  draw_key(ax, heading, kinds, widthSteps, lineWidths, partial, notes, keyHeight);
  figure_title(f, titleLines, width, height, top);
  varargout = finish_figure(caller, f, opts.File, nargout);
end

function opts = check_options(caller, opts, p, K)
  bad = [caller ':badValue'];
  opts.Nodes = check_value(bad, '''Nodes''', opts.Nodes, 'choice', {'auto', 'edges', 'changes', 'all'});
  if ~isequal(opts.MaxEdges, Inf)
    opts.MaxEdges = check_value(bad, '''MaxEdges''', opts.MaxEdges, 'whole', 1, Inf, '500 (or Inf, all)');
  end
  opts.MaxNames = check_value(bad, '''MaxNames''', opts.MaxNames, 'whole', 0, Inf, '60');
  if ~isequal(opts.PanelSize, [])
    opts.PanelSize = check_value(bad, '''PanelSize''', opts.PanelSize, 'whole', 120, 4000, '420');
  end
  opts.Layout = check_value(bad, '''Layout''', opts.Layout, 'choice', {'auto', 'neato', 'sfdp'});
  opts.Seed = check_value(bad, '''Seed''', opts.Seed, 'whole', 0, 2 ^ 31 - 1, '1');
end

function xy = graph_layout(caller, n, edges, opts)
  % Positions of N nodes joined by EDGES (pairs of node numbers), from
  % Graphviz. Nodes without an edge would cost it a packing step each
  % (seconds for a thousand): they go on a grid below the rest instead.
  xy = zeros(n, 2);
  linked = unique(edges(:));
  if ~isempty(linked)
    engine = opts.Layout;
    if strcmp(engine, 'auto')
      engine = 'neato';
      if numel(linked) > 500
        engine = 'sfdp';
      end
    end
    xy(linked, :) = graphviz(caller, engine, linked, edges, opts.Seed);
  end
  alone = setdiff((1:n).', linked);
  if ~isempty(alone)
    % A grid as wide as the graph and at most a third of its height.
    low = [0, 0];
    span = [1, 1];
    if ~isempty(linked)
      low = min(xy(linked, :), [], 1);
      span = max(max(xy(linked, :), [], 1) - low, 1);
    end
    step = min(sqrt(span(1) * span(2) / 3 / numel(alone)), min(span) / 4);
    across = floor(span(1) / step) + 1;
    at = (0:numel(alone) - 1).';
    xy(alone, 1) = low(1) + mod(at, across) * step;
    xy(alone, 2) = low(2) - (1 + floor(at / across)) * step;
  end
end

function xy = graphviz(caller, engine, linked, edges, seed)
  exe = find_program(engine);
  if isempty(exe)
    error([caller ':noGraphviz'], ['%s: Graphviz''s %s is not on the PATH; the network layout ' ...
           'needs it. Install Graphviz (Debian or Ubuntu: sudo apt-get install graphviz; macOS: ' ...
           'brew install graphviz; others: https://graphviz.org/download), or add the folder ' ...
           'that holds %s to the PATH, e.g. setenv(''PATH'', [getenv(''PATH'') pathsep ' ...
           '''/usr/local/bin'']).'], caller, engine, engine);
  end
  base = tempname();
  input = [base '.gv'];
  output = [base '.txt'];
  cleanup = onCleanup(@() remove_files({input, output}));
  % Numbers only: names never reach Graphviz, so nothing in them needs
  % escaping there. start=SEED fixes the layout; overlap=prism moves nodes
  % apart that would lie on each other.
  [~, local] = ismember(edges, linked);
  fid = fopen(input, 'w');
  if fid < 0
    error([caller ':layoutFailed'], '%s: cannot write the layout''s input %s.', caller, input);
  end
  fprintf(fid, ['graph network {\n  graph [start=%d, overlap=prism, pack=true, splines=false];\n' ...
                '  node [shape=point, width=0.05, height=0.05, label=""];\n'], seed);
  fprintf(fid, '  %d;\n', 1:numel(linked));
  fprintf(fid, '  %d -- %d;\n', local.');
  fprintf(fid, '}\n');
  fclose(fid);
  [status, said] = system(sprintf('%s -Tplain -o %s %s 2>&1', shell_word(exe), shell_word(output), ...
                                  shell_word(input)));
  plain = '';
  if status == 0
    plain = fileread(output);
  end
  rows = regexp(plain, '^node (\d+) (\S+) (\S+)', 'tokens', 'lineanchors');
  if status ~= 0 || numel(rows) ~= numel(linked)
    error([caller ':layoutFailed'], '%s: Graphviz''s %s failed (exit status %d): %s', caller, ...
          engine, status, strtrim(said));
  end
  rows = str2double(vertcat(rows{:}));
  xy = zeros(numel(linked), 2);
  xy(rows(:, 1), :) = rows(:, 2:3);
end

function exe = find_program(name)
  % NAME's full path on the PATH, or ''; no shell involved.
  exe = '';
  names = {name};
  if ispc()
    names = {[name '.exe'], [name '.bat']};
  end
  folders = strsplit(getenv('PATH'), pathsep);
  for d = folders(~cellfun(@isempty, folders))
    for n = names
      candidate = fullfile(d{1}, n{1});
      if exist(candidate, 'file') == 2
        exe = candidate;
        return;
      end
    end
  end
end

function w = shell_word(s)
  if ispc()
    w = ['"' s '"'];
  else
    w = ['''' strrep(s, '''', '''\''''') ''''];
  end
end

function remove_files(files)
  for i = 1:numel(files)
    if exist(files{i}, 'file') == 2
      delete(files{i});
    end
  end
end

function xy = fit_box(xy, xRange, yRange)
  % The same scale along both axes, centred in the box.
  if isempty(xy)
    return;
  end
  low = min(xy, [], 1);
  span = max(xy, [], 1) - low;
  scale = min((xRange(2) - xRange(1)) / max(span(1), eps), (yRange(2) - yRange(1)) / max(span(2), eps));
  if all(span == 0)
    scale = 0;
  end
  centre = [mean(xRange), mean(yRange)];
  xy = (xy - low - span / 2) * scale + centre;
end

function draw_nodes(ax, xy, at, nodes, colour, size, tag)
  if isempty(at)
    return;
  end
  line('Parent', ax, 'XData', xy(at, 1), 'YData', xy(at, 2), 'LineStyle', 'none', 'Marker', 'o', ...
       'MarkerSize', size, 'MarkerFaceColor', colour, 'MarkerEdgeColor', colour, 'Tag', tag, ...
       'UserData', nodes(at));
end

function notes = key_notes(opts, p, nodes, drawn, among, named, candidates, C, partial)
  % AMONG: the edges between the nodes drawn, DRAWN of them drawn.
  between = 'changes between consecutive layers';
  if ~C.ordered
    between = 'changes between any two layers';
  end
  notes = {sprintf('%s: %d', between, C.total), ...
           sprintf('(%d appear, %d vanish, %d change value)', C.kinds)};
  if ~C.values
    notes{2} = sprintf('(%d appear, %d vanish)', C.kinds(1:2));
  end
  which = struct('edges', 'those with an edge', 'changes', 'those with a change', 'all', 'all');
  notes{end + 1} = sprintf('nodes: %d of %d variables, %s', nodes, p, which.(opts.Nodes));
  if drawn < among
    if opts.changesFirst
      notes{end + 1} = sprintf('edges: %d of %d, the changes first,', drawn, among);
      notes{end + 1} = 'then the strongest';
    else
      notes{end + 1} = sprintf('edges: the %d strongest of %d', drawn, among);
    end
  end
  if named < nodes
    notes{end + 1} = sprintf('named: %d, the most changes first', named);
    if named < candidates
      notes{end + 1} = '(a name that would cover another is left out)';
    end
  end
  if ~partial
    notes{end + 1} = 'one width: no positive diagonal';
  end
  notes{end + 1} = 'layout: Graphviz, one for all layers';
end

function [at, labels, left] = clear_labels(xy, at, labels, P)
  % In order of rank, each name right of its node, or left of it, where it
  % stays inside the panel (P pixels) and covers no name placed before;
  % else it is left out.
  boxes = zeros(0, 4);
  keep = false(size(at));
  left = false(size(at));
  for n = 1:numel(at)
    w = text_width(labels{n}, 8);
    x = xy(at(n), 1);
    y = xy(at(n), 2);
    sides = [x + 5, y - 6, x + 5 + w, y + 6; x - 5 - w, y - 6, x - 5, y + 6];
    for side = 1:2
      box = sides(side, :);
      if box(1) >= 2 && box(3) <= P - 2 && ~any(boxes(:, 1) < box(3) & boxes(:, 3) > box(1) & boxes(:, 2) < box(4) & boxes(:, 4) > box(2))
        boxes(end + 1, :) = box; %#ok<AGROW>
        keep(n) = true;
        left(n) = side == 2;
        break;
      end
    end
  end
  at = at(keep);
  labels = labels(keep);
  left = left(keep);
end

function draw_key(ax, heading, kinds, steps, widths, partial, notes, height)
  y = height - 12;
  text('Parent', ax, 'Position', [0, y], 'String', heading, 'FontSize', 10, ...
       'Interpreter', 'none', 'VerticalAlignment', 'middle');
  for t = numel(kinds):-1:1
    y = y - 24;
    line('Parent', ax, 'XData', [0, 30], 'YData', [y, y], 'Color', kinds(t).colour, ...
         'LineStyle', kinds(t).style, 'LineWidth', 2.2);
    text('Parent', ax, 'Position', [40, y], 'String', kinds(t).label, 'FontSize', 10, ...
         'Interpreter', 'none', 'VerticalAlignment', 'middle');
  end
  y = y - 20;
  line('Parent', ax, 'XData', 15, 'YData', y, 'LineStyle', 'none', 'Marker', 'o', 'MarkerSize', 3, ...
       'MarkerFaceColor', [0, 0, 0], 'MarkerEdgeColor', [0, 0, 0]);
  text('Parent', ax, 'Position', [40, y], 'String', 'node with a change', 'FontSize', 10, ...
       'Interpreter', 'none', 'VerticalAlignment', 'middle');
  if partial
    y = y - 30;
    text('Parent', ax, 'Position', [0, y], 'String', 'width: |partial correlation|', 'FontSize', 10, ...
         'Interpreter', 'none', 'VerticalAlignment', 'middle');
    labels = {sprintf('below %g', steps(1)), sprintf('%g to %g', steps(1), steps(2)), ...
              sprintf('%g to %g', steps(2), steps(3)), sprintf('above %g', steps(3))};
    for w = 1:numel(widths)
      y = y - 22;
      line('Parent', ax, 'XData', [0, 30], 'YData', [y, y], 'Color', [0.45, 0.45, 0.45], ...
           'LineWidth', widths(w));
      text('Parent', ax, 'Position', [40, y], 'String', labels{w}, 'FontSize', 10, ...
           'Interpreter', 'none', 'VerticalAlignment', 'middle');
    end
  end
  y = y - 14;
  for n = 1:numel(notes)
    y = y - 16;
    text('Parent', ax, 'Position', [0, y], 'String', notes{n}, 'FontSize', 9, 'Color', [0.3, 0.3, 0.3], ...
         'Interpreter', 'none', 'VerticalAlignment', 'middle');
  end
end
