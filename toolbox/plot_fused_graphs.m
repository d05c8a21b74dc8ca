function varargout = plot_fused_graphs(Theta, varargin)
% PLOT_FUSED_GRAPHS  Draw the graph of each layer of a precision stack and what changes between layers.
%
%   PLOT_FUSED_GRAPHS(THETA)
%   PLOT_FUSED_GRAPHS(THETA, 'Name', value, ...)
%   H = PLOT_FUSED_GRAPHS(...)
%
%   THETA is a p-by-p-by-K stack of precision matrices (for example FIT.Theta
%   of FUSED_PRECISION), or of logical adjacency matrices; or a fit itself
%   (its Theta, its variableNames as 'Names' and its layerNames as
%   'LayerNames'), or a path of FUSED_PRECISION_PATH (its chosen fit), or
%   Theta's sparse form (a 1-by-K cell of p-by-p layers), or a sparse
%   matrix (one layer). Variables i ~= j are joined in layer k when
%   |THETA(i,j,k)| or |THETA(j,i,k)| exceeds 'Threshold'. The first row of
%   panels shows each layer's graph as its adjacency matrix, an image with
%   row i and column j coloured where i and j are joined; with 'Truth', each
%   entry is coloured as found (joined in both), false (only in THETA) or
%   missed (only in the truth). When K > 1 a second row, each panel between
%   the two layers it compares, shows the changes from one layer to the
%   next by the rule the reports and FUSED_EDGES count by: a pair appears
%   (no edge in the earlier layer), vanishes (no edge in the later one) or
%   changes value (an edge in both, with values that differ); the other
%   edges stay. With 'Truth', each change is marked found (the truth
%   changes there too, in any of the three ways), false, or missed (a true
%   change the estimate does not make). More than six layers wrap into rows
%   of five panels, the layers first and the changes below them. A key
%   beside each row names the colours; panel titles give the counts of
%   pairs i < j. Layers without an order (a fit with 'Fusion', 'all' or
%   'group') are compared each with all the others, as their report
%   compares every pair of layers: one change panel per layer marks its
%   edges that are not in every layer, the pairs that are edges only in
%   other layers, and the edges in every layer whose values differ (not for
%   'group', which ties which edges exist, not their values).
%
%   When p is larger than 'PanelSize', one pixel stands for a b-by-b tile of
%   entries, b = ceil(p / PanelSize). The tile takes the colour of the kind
%   most frequent in it (ties: the kind listed first in the key) and is paler
%   the fewer of its entries are marked; a single edge stays visible at any p.
%
%   Names and titles are drawn as they are, whatever characters they hold;
%   one that does not fit its place is cut, and ends with an ellipsis
%   (U+2026). Control characters show as \n, \t or \xHH.
%
%   Options (name, value; names are not case-sensitive):
%     'Truth'       p-by-p-by-K true stack to compare with   (default [], none;
%                   also a cell of layers or a fit)
%     'Names'       p variable names, a cell array of text    (default: the fit's,
%                                                             or indices)
%     'LayerNames'  K layer names                             (default: the fit's,
%                                                             or 'layer 1', ...)
%     'Threshold'   entries with |value| above it are edges    (default 0)
%     'Changes'     draw the row of changes (needs K > 1)     (default true)
%     'File'        write the figure to this PNG file         (default '', no file)
%     'Visible'     show the figure on screen                 (default false with a
%                                                             'File', true without)
%     'PanelSize'   pixels across one panel, 60 to 4000        (default 400)
%     'MaxNames'    the names label the rows up to this p      (default 40; above it,
%                   and when tiles are drawn, rows and columns carry indices)
%     'Title'       text over the figure                      (default '', none)
%     'Fusion'      'chain' (each layer against the one before), 'all' or
%                   'group' (each against all the others)     (default: the fit's,
%                                                             'chain' for a Theta)
%
%   The figure is laid out in pixels and written at 72 pixels per inch. H is
%   its handle; its axes are tagged 'layer1', ..., 'layerK', 'change1', ...
%   ('change k' compares layers k and k+1, or layer k with the others) and
%   'key1', 'key2'; the row
%   labels of a panel are its text objects tagged 'name'. Called with no
%   output and a 'File', the figure is closed once written. In Octave
%   without a display the figure is drawn by gnuplot.
%
%   Errors (identifiers):
%     plot_fused_graphs:badTheta      THETA not a fit, a path, a cell of p-by-p
%                                     layers, or a real numeric or logical
%                                     p-by-p-by-K array without NaN
%     plot_fused_graphs:badOption     an unknown option name, or options not in pairs
%     plot_fused_graphs:badValue      an option value of the wrong kind
%     plot_fused_graphs:sizeMismatch  'Truth', 'Names' or 'LayerNames' that do not
%                                     match p or K
%     plot_fused_graphs:cannotWrite   the PNG file could not be written
%   Warning plot_fused_graphs:missingGlyphs: no installed font draws some
%   character of the names (Octave); they show as <U+XXXX>.
%
%   Example (weights on the scale of w_k = n_k: lambda1 about sqrt(n*log(p))):
%     Z = filter(1, [1 -0.6], randn(20, 110)).';   % 110 samples of a chain of 20
%     fit = fused_precision({Z(1:50, :), Z(51:110, :)}, 20, 5, 'Standardize', true);
%     plot_fused_graphs(fit, 'File', fullfile(tempdir, 'graphs.png'));
%
%   See also PLOT_FUSED_NETWORK, PLOT_FUSED_PATH, FUSED_EDGES, FUSED_PRECISION.

  caller = 'plot_fused_graphs';
  quiet = figure_warnings(); %#ok<NASGU>
  defaults = struct('Truth', [], 'Names', {{}}, 'LayerNames', {{}}, 'Threshold', 0, ...
                    'Changes', true, 'File', '', 'Visible', [], 'PanelSize', 400, ...
                    'MaxNames', 40, 'Title', '', 'Fusion', []);
  if nargin < 1
    error([caller ':badTheta'], '%s: pass THETA, a p-by-p-by-K stack.', caller);
  end
  opts = parse_options(caller, defaults, varargin);
  [layers, opts] = read_layer_figure(caller, Theta, 'THETA', opts, 'graphs.png');
  p = size(layers{1}, 1);
  K = numel(layers);
  [opts, truth] = check_options(caller, opts, p, K);

  % Pair values (lower triangle, either triangle counting) and what changes
  % between consecutive layers, by the rule the reports count by.
  L = pair_values(layers, opts.Threshold);
  E = cellfun(@find, L, 'UniformOutput', false);
  haveTruth = ~isempty(truth);
  if haveTruth
    TL = pair_values(truth, 0);
    TE = cellfun(@find, TL, 'UniformOutput', false);
  end
  wrap = K > 6;
  columns = K;
  if wrap
    columns = 5;
  end
  drawChanges = opts.Changes && K > 1;

  % The text first: what is drawn, fitted to where it goes.
  P = opts.PanelSize;
  b = max(1, ceil(p / P));
  shown = shown_text(caller, [opts.Names, opts.LayerNames, {opts.Title}]);
  names = shown(1:numel(opts.Names));
  layerNames = shown(numel(opts.Names) + (1:K));
  showNames = ~isempty(names) && p <= opts.MaxNames && b == 1;
  labels = {};
  if showNames
    labels = cellfun(@(s) fit_text(s, 220, 9), names, 'UniformOutput', false);
    labels = [labels{:}];
    labelWidth = 14 + max(cellfun(@(s) text_width(s, 9), labels));
  else
    labelWidth = 10 + text_width(sprintf('%d', p), 9);
  end
  headingWidth = P + 14;
  layerHeadings = cell(1, K);
  for k = 1:K
    if haveTruth
      found = intersect(E{k}, TE{k});
      counts = {sprintf('%d found', numel(found)), sprintf('%d false', numel(E{k}) - numel(found)), ...
                sprintf('%d missed', numel(TE{k}) - numel(found))};
    else
      counts = {sprintf('%d edge%s', numel(E{k}), repmat('s', 1, numel(E{k}) ~= 1))};
    end
    layerHeadings{k} = panel_heading(layerNames(k), counts, headingWidth);
  end
  changeHeadings = {};
  if drawChanges
    C = figure_changes(L, opts.Fusion);
    if haveTruth
      TC = figure_changes(TL, opts.Fusion);
    end
    panels = numel(C.layers);
    changeHeadings = cell(1, panels);
    changeMarks = cell(1, panels);
    for t = 1:panels
      stays = C.stays{t};
      if haveTruth
        est = union(union(C.appear{t}, C.vanish{t}), C.value{t});
        tru = union(union(TC.appear{t}, TC.vanish{t}), TC.value{t});
        changeMarks{t} = {setdiff(stays, tru), intersect(est, tru), setdiff(est, tru), setdiff(tru, est)};
        counts = {sprintf('changes %d found', numel(changeMarks{t}{2})), ...
                  sprintf('%d false', numel(changeMarks{t}{3})), sprintf('%d missed', numel(changeMarks{t}{4}))};
      elseif C.ordered
        changeMarks{t} = {stays, C.appear{t}, C.vanish{t}, C.value{t}};
        counts = {sprintf('%d appear', numel(C.appear{t})), sprintf('%d vanish', numel(C.vanish{t})), ...
                  sprintf('%d change value', numel(C.value{t})), sprintf('%d stay', numel(stays))};
      else
        changeMarks{t} = {stays, C.appear{t}, C.vanish{t}, C.value{t}};
        counts = {sprintf('%d not in every layer', numel(C.appear{t})), ...
                  sprintf('%d only elsewhere', numel(C.vanish{t}))};
        if ~C.values
          changeMarks{t}(4) = [];
        else
          counts{end + 1} = sprintf('%d differ in value', numel(C.value{t}));
        end
        counts{end + 1} = sprintf('%d in every layer', numel(stays));
      end
      if C.ordered
        changeHeadings{t} = panel_heading({[layerNames{t} ' to'], layerNames{t + 1}}, counts, headingWidth);
      else
        changeHeadings{t} = panel_heading({[layerNames{t} ' against'], 'the other layers'}, counts, ...
                                          headingWidth);
      end
    end
  end

  % Layout in pixels, top to bottom: figure title, then per row the panel
  % titles, the panels and their tick labels.
  lineHeight = 17;
  if haveTruth
    kinds = struct('colour', {[0, 0, 0], [0.84, 0.37, 0], [0, 0.45, 0.70]}, ...
                   'label', {'found (true and estimated)', 'false (estimated only)', ...
                             'missed (true only)'});
    changeKinds = struct('colour', {[0.6, 0.6, 0.6], [0, 0.62, 0.45], [0.84, 0.37, 0], [0, 0.45, 0.70]}, ...
                         'label', {'stays', 'change found (true and estimated)', ...
                                   'false change (estimated only)', 'missed change (true only)'});
    changeNotes = {'a change: the pair appears, vanishes', 'or changes value from one layer', ...
                   'to the next'};
    if drawChanges && ~C.ordered
      changeNotes = {'a change: the pair is not an edge in', 'every layer, or its value differs', ...
                     'between layers'};
    end
  else
    kinds = struct('colour', {[0, 0, 0]}, 'label', {'edge'});
    changeKinds = struct('colour', {[0.6, 0.6, 0.6], [0, 0.62, 0.45], [0.80, 0.40, 0.65], [0.90, 0.60, 0]}, ...
                         'label', {'stays (same value)', 'appears in the later layer', ...
                                   'vanishes from the later layer', 'changes value'});
    changeNotes = {'edges of the estimate,', 'each layer against the one before'};
    if drawChanges && ~C.ordered
      changeKinds(1).label = 'in every layer, one value';
      [changeKinds(2:4).label] = deal('not in every layer', 'only in other layers', ...
                                      'in every layer, values differ');
      changeNotes = {'edges of the estimate,', 'each layer against all the others'};
      if ~C.values
        % Its values are no finding: the group penalty ties only which edges exist.
        changeKinds(1).label = 'in every layer';
        changeKinds(4) = [];
      end
    end
  end
  keyNotes = {'rows and columns: the variables'};
  if b > 1
    keyNotes = [keyNotes, {sprintf('one pixel: %d x %d entries;', b, b), ...
                           'colour of the most frequent kind,', ...
                           'paler where fewer are marked'}];
  end
  if P / ceil(p / b) < 4
    keyNotes = [keyNotes, {'marks drawn larger than an entry'}];
  end
  keyWidth = 12 + max([cellfun(@(s) 24 + text_width(s, 10), {kinds.label, changeKinds.label}), ...
                       cellfun(@(s) text_width(s, 9), [keyNotes, changeNotes])]);
  left = labelWidth + 12;
  gapX = 22;
  keyGap = 24;
  tickHeight = 26;
  rowGap = 16;
  width = left + columns * P + (columns - 1) * gapX + keyGap + keyWidth + 12;
  titleLines = {};
  if ~isempty(opts.Title)
    titleLines = fit_text(shown{end}, width - 24, 12, 2);
  end
  top = 12 + 22 * numel(titleLines);
  layerRows = ceil(K / columns);
  changeRows = 0;
  if drawChanges
    changeRows = ceil(numel(C.layers) / columns);
  end
  rows = layerRows + changeRows;
  % Each row of panels as high as its longest title needs.
  lines = zeros(1, rows);
  for k = 1:K
    r = ceil(k / columns);
    lines(r) = max(lines(r), numel(layerHeadings{k}));
  end
  for k = 1:numel(changeHeadings)
    r = layerRows + ceil(k / columns);
    lines(r) = max(lines(r), numel(changeHeadings{k}));
  end
  titleHeight = 10 + lineHeight * lines;
  rowTop = top + cumsum([0, titleHeight(1:end - 1) + P + tickHeight + rowGap]);
  height = rowTop(end) + titleHeight(end) + P + tickHeight + 6;
  f = open_figure(width, height, opts.Visible);
  place = @(x, y, w, h) [x / width, 1 - (y + h) / height, w / width, h / height];
  panelTop = @(r) rowTop(r) + titleHeight(r);
  panelLeft = @(c) left + (c - 1) * (P + gapX);

  white = [1, 1, 1];
  for k = 1:K
    if haveTruth
      marks = {intersect(E{k}, TE{k}), setdiff(E{k}, TE{k}), setdiff(TE{k}, E{k})};
    else
      marks = E(k);
    end
    [r, c] = deal(ceil(k / columns), mod(k - 1, columns) + 1);
    ax = axes('Parent', f, 'Position', place(panelLeft(c), panelTop(r), P, P));
    [rgb, kind] = tile_image(marks, {kinds.colour}, white, p, b);
    draw_panel(ax, rgb, p, b, P, showNames && c == 1, c == 1, labels);
    draw_marks(ax, kind, b, P, {kinds.colour}, [2, 2, 2]);
    title(ax, layerHeadings{k}, 'Interpreter', 'none', 'FontSize', 10, 'FontWeight', 'normal');
    set(ax, 'Tag', sprintf('layer%d', k));
  end
  keyLeft = left + columns * P + (columns - 1) * gapX + keyGap;
  ax = axes('Parent', f, 'Position', place(keyLeft, panelTop(1), keyWidth, P));
  draw_key(ax, kinds, keyNotes, keyWidth, P);
  set(ax, 'Tag', 'key1');

  if drawChanges
    shift = (P + gapX) / 2;
    if wrap || ~C.ordered
      shift = 0;
    end
    for k = 1:numel(C.layers)
      [r, c] = deal(layerRows + ceil(k / columns), mod(k - 1, columns) + 1);
      ax = axes('Parent', f, 'Position', place(panelLeft(c) + shift, panelTop(r), P, P));
      [rgb, kind] = tile_image(changeMarks{k}, {changeKinds.colour}, white, p, b);
      draw_panel(ax, rgb, p, b, P, showNames && c == 1, c == 1, labels);
      % What changes is what the panel is for: larger marks, drawn last.
      draw_marks(ax, kind, b, P, {changeKinds.colour}, [1.5, 3.5, 3.5, 3.5]);
      title(ax, changeHeadings{k}, 'Interpreter', 'none', 'FontSize', 10, 'FontWeight', 'normal');
      set(ax, 'Tag', sprintf('change%d', k));
    end
    ax = axes('Parent', f, 'Position', place(keyLeft, panelTop(layerRows + 1), keyWidth, P));
    draw_key(ax, changeKinds, changeNotes, keyWidth, P);
    set(ax, 'Tag', 'key2');
  end
  figure_title(f, titleLines, width, height, top);

  varargout = finish_figure(caller, f, opts.File, nargout);
end

function [opts, truth] = check_options(caller, opts, p, K)
  bad = [caller ':badValue'];
  mismatch = [caller ':sizeMismatch'];
  truth = {};
  if ~isempty(opts.Truth)
    truth = figure_layers(caller, opts.Truth, 'badValue', '''Truth''');
    pt = size(truth{1}, 1);
    if pt ~= p || numel(truth) ~= K
      error(mismatch, '%s: ''Truth'' is %d-by-%d-by-%d; pass a stack shaped like THETA, %d-by-%d-by-%d.', ...
            caller, pt, pt, numel(truth), p, p, K);
    end
  end
  opts.Changes = check_value(bad, '''Changes''', opts.Changes, 'flag');
  opts.PanelSize = check_value(bad, '''PanelSize''', opts.PanelSize, 'whole', 60, 4000, '400');
  opts.MaxNames = check_value(bad, '''MaxNames''', opts.MaxNames, 'whole', 0, Inf, '40');
end

function [rgb, kind] = tile_image(marks, colours, background, p, b)
  % marks{c}: linear indices i + p*(j-1), i > j, of the pairs of kind c
  % (disjoint); each is drawn at (i,j) and (j,i). One pixel per b-by-b
  % tile, the colour of its most frequent kind, mixed with the background
  % the more, the fewer of its entries are marked. KIND is that kind per
  % tile, 0 where nothing is marked.
  nt = ceil(p / b);
  counts = zeros(nt * nt, numel(marks));
  for c = 1:numel(marks)
    [i, j] = ind2sub([p, p], marks{c}(:));
    tiles = [ceil(i / b) + nt * (ceil(j / b) - 1); ceil(j / b) + nt * (ceil(i / b) - 1)];
    counts(:, c) = accumarray(tiles, 1, [nt * nt, 1]);
  end
  [most, kind] = max(counts, [], 2);
  kind = reshape(kind, nt, nt);
  most = reshape(most, nt, nt);
  kind(most == 0) = 0;
  marked = reshape(sum(counts, 2), nt, nt);
  side = min(b, p - (0:nt - 1) * b);
  share = marked ./ (side(:) * side(:).');
  % Written so that a full tile (every entry of one kind) gets exactly the
  % colour of its kind: strength 1, and 0*background + 1*colour.
  strength = zeros(nt);
  strength(most > 0) = 1 - 0.65 * (1 - sqrt(share(most > 0)));
  rgb = zeros(nt, nt, 3);
  for ch = 1:3
    colour = cellfun(@(c) c(ch), colours);
    rgb(:, :, ch) = (1 - strength) * background(ch) + strength .* colour(max(kind, 1));
  end
end

function draw_panel(ax, rgb, p, b, P, showNames, showLabels, labels)
  nt = size(rgb, 1);
  centres = ((1:nt) - 1) * b + (b + 1) / 2;
  limit = [0.5, nt * b + 0.5];
  image('Parent', ax, 'XData', centres([1, end]), 'YData', centres([1, end]), 'CData', rgb);
  set(ax, 'YDir', 'reverse', 'XLim', limit, 'YLim', limit, 'Box', 'on', 'Layer', 'top', ...
      'TickDir', 'out', 'FontSize', 9, 'TickLabelInterpreter', 'none');
  ticks = index_ticks(p);
  set(ax, 'XTick', ticks, 'YTick', ticks);
  if showNames
    % Names as text objects, not tick labels: the toolkits read tick labels
    % as markup. Right-aligned, clear of the ticks.
    set(ax, 'YTick', 1:p, 'YTickLabel', {});
    x = 0.5 - 12 * p / P;
    for i = 1:p
      text('Parent', ax, 'Position', [x, i], 'String', labels{i}, 'Interpreter', 'none', ...
           'FontSize', 9, 'HorizontalAlignment', 'right', 'VerticalAlignment', 'middle', ...
           'Clipping', 'off', 'Tag', 'name');
    end
  elseif ~showLabels
    set(ax, 'YTickLabel', {});
  end
  if b == 1 && p <= 60
    % Cell borders, so that a row can be followed across a small matrix.
    edges = 0.5:1:p + 0.5;
    gx = [repmat(edges, 2, 1); nan(1, numel(edges))];
    gy = [repmat([0.5; p + 0.5], 1, numel(edges)); nan(1, numel(edges))];
    line('Parent', ax, 'XData', [gx(:); gy(:)], 'YData', [gy(:); gx(:)], ...
         'Color', [0.88, 0.88, 0.88], 'LineWidth', 0.5);
  end
end

function draw_marks(ax, kind, b, P, colours, sizes)
  % Below 4 pixels per tile an edge is a dot no one finds in a printed
  % panel: each marked tile also gets a square marker of SIZES(c) pixels in
  % the colour of its kind, kind by kind so that later kinds lie on top.
  % The image stays what it was, the exact record of the tiles.
  nt = size(kind, 1);
  if P / nt >= 4
    return;
  end
  for c = 1:numel(colours)
    [r, q] = find(kind == c);
    if isempty(r)
      continue;
    end
    line('Parent', ax, 'XData', (q - 1) * b + (b + 1) / 2, 'YData', (r - 1) * b + (b + 1) / 2, ...
         'LineStyle', 'none', 'Marker', 's', 'MarkerSize', sizes(c), ...
         'MarkerFaceColor', colours{c}, 'MarkerEdgeColor', colours{c}, 'Tag', sprintf('marks%d', c));
  end
end

function ticks = index_ticks(p)
  % 1 and the multiples of a round step, at most about eight of them.
  steps = [1, 2, 5, 10, 20, 25, 50, 100, 200, 250, 500, 1000, 2000, 2500, 5000, 10000];
  step = steps(find(p ./ steps <= 8, 1));
  if isempty(step)
    step = 10 ^ ceil(log10(p / 8));
  end
  ticks = unique([1, step:step:p]);
end

function draw_key(ax, kinds, notes, width, height)
  set(ax, 'XLim', [0, width], 'YLim', [0, height], 'Visible', 'off');
  y = height - 12;
  for c = 1:numel(kinds)
    patch('Parent', ax, 'XData', [0; 16; 16; 0], 'YData', [y - 8; y - 8; y + 8; y + 8], ...
          'FaceColor', kinds(c).colour, 'EdgeColor', [0.4, 0.4, 0.4]);
    text('Parent', ax, 'Position', [24, y], 'String', kinds(c).label, 'FontSize', 10, ...
         'Interpreter', 'none', 'VerticalAlignment', 'middle');
    y = y - 26;
  end
  y = y - 6;
  for n = 1:numel(notes)
    text('Parent', ax, 'Position', [0, y], 'String', notes{n}, 'FontSize', 9, ...
         'Color', [0.3, 0.3, 0.3], 'Interpreter', 'none', 'VerticalAlignment', 'middle');
    y = y - 16;
  end
end
