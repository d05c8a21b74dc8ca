function varargout = plot_fused_graphs(Theta, varargin)
% PLOT_FUSED_GRAPHS  Draw the graph of each layer of a precision stack and what changes between layers.
%
%   PLOT_FUSED_GRAPHS(THETA)
%   PLOT_FUSED_GRAPHS(THETA, 'Name', value, ...)
%   H = PLOT_FUSED_GRAPHS(...)
%
%   THETA is a p-by-p-by-K stack of precision matrices (for example FIT.Theta
%   of FUSED_PRECISION), or of logical adjacency matrices; or a fit itself
%   (its Theta, and its variableNames as 'Names' when it has them), or
%   Theta's sparse form (a 1-by-K cell of p-by-p layers), or a sparse
%   matrix (one layer). Variables i ~= j
%   are joined in layer k when |THETA(i,j,k)| or |THETA(j,i,k)| exceeds
%   'Threshold'. The first row of panels shows each layer's graph as its
%   adjacency matrix, an image with row i and column j coloured where i and j
%   are joined; with 'Truth', each entry is coloured as found (joined in both),
%   false (only in THETA) or missed (only in the truth). When K > 1 a second
%   row, each panel between the two layers it compares, shows the edges of
%   THETA that appear in the later layer, vanish from it, or stay; with
%   'Truth', each change (an edge that appears or vanishes) is marked found
%   (the truth changes there too), false, or missed (a true change the
%   estimate does not make). More than six layers wrap into rows of five
%   panels, the layers first and the changes below them. A key
%   beside each row names the colours; panel titles give the counts of pairs
%   i < j.
%
%   When p is larger than 'PanelSize', one pixel stands for a b-by-b tile of
%   entries, b = ceil(p / PanelSize). The tile takes the colour of the kind
%   most frequent in it (ties: the kind listed first in the key) and is paler
%   the fewer of its entries are marked; a single edge stays visible at any p.
%
%   Options (name, value; names are not case-sensitive):
%     'Truth'       p-by-p-by-K true stack to compare with   (default [], none;
%                   also a cell of layers or a fit)
%     'Names'       p variable names, a cell array of text    (default {}, indices)
%     'LayerNames'  K layer names                             (default 'layer 1', ...)
%     'Threshold'   entries with |value| above it are edges    (default 0)
%     'Changes'     draw the row of changes (needs K > 1)     (default true)
%     'File'        write the figure to this PNG file         (default '', no file)
%     'Visible'     show the figure on screen                 (default false with a
%                                                             'File', true without)
%     'PanelSize'   pixels across one panel, 60 to 4000        (default 400)
%     'MaxNames'    the names label the rows up to this p      (default 40; above it,
%                   and when tiles are drawn, rows and columns carry indices)
%     'Title'       text over the figure                      (default '', none)
%
%   The figure is laid out in pixels and written at 72 pixels per inch. H is
%   its handle; its axes are tagged 'layer1', ..., 'layerK', 'change1', ...
%   ('change k' compares layers k and k+1) and 'key1', 'key2'. Called with
%   no output and a 'File', the figure is closed once written. In Octave
%   without a display the figure is drawn by gnuplot.
%
%   Errors (identifiers):
%     plot_fused_graphs:badTheta      THETA not a fit, a cell of p-by-p layers, or a
%                                     real numeric or logical p-by-p-by-K array
%                                     without NaN
%     plot_fused_graphs:badOption     an unknown option name, or options not in pairs
%     plot_fused_graphs:badValue      an option value of the wrong kind
%     plot_fused_graphs:sizeMismatch  'Truth', 'Names' or 'LayerNames' that do not
%                                     match p or K
%     plot_fused_graphs:cannotWrite   the PNG file could not be written
%
%   Example (weights on the scale of w_k = n_k: lambda1 about sqrt(n*log(p))):
%     Z = filter(1, [1 -0.6], randn(20, 110)).';   % 110 samples of a chain of 20
%     fit = fused_precision({Z(1:50, :), Z(51:110, :)}, 20, 5, 'Standardize', true);
%     plot_fused_graphs(fit.Theta, 'Names', fit.variableNames, ...
%                       'File', fullfile(tempdir, 'graphs.png'));
%
%   See also PLOT_FUSED_PATH, FUSED_PRECISION, FUSED_PRECISION_PATH.

  caller = 'plot_fused_graphs';
  defaults = struct('Truth', [], 'Names', {{}}, 'LayerNames', {{}}, 'Threshold', 0, ...
                    'Changes', true, 'File', '', 'Visible', [], 'PanelSize', 400, ...
                    'MaxNames', 40, 'Title', '');
  if nargin < 1
    error([caller ':badTheta'], '%s: pass THETA, a p-by-p-by-K stack.', caller);
  end
  opts = parse_options(caller, defaults, varargin);
  [Theta, fitNames] = read_theta(caller, Theta, 'badTheta', 'THETA');
  if isempty(opts.Names) && ~isempty(fitNames)
    opts.Names = fitNames;
  end
  [p, K] = stack_shape(caller, Theta, 'THETA', 'badTheta');
  opts = check_options(caller, opts, p, K);

  threshold = opts.Threshold;
  E = joined(Theta, threshold);
  haveTruth = ~isempty(opts.Truth);
  if haveTruth
    T = joined(opts.Truth, 0);
  end
  % Many layers: the panels wrap into a grid of at most five columns, the
  % layers first and their changes below, so that K = 15 stays readable.
  wrap = K > 6;
  columns = K;
  if wrap
    columns = 5;
  end
  drawChanges = opts.Changes && K > 1;

  % Layout in pixels, top to bottom: figure title, then per row the panel
  % titles, the panels and their tick labels.
  P = opts.PanelSize;
  b = max(1, ceil(p / P));
  showNames = ~isempty(opts.Names) && p <= opts.MaxNames && b == 1;
  if showNames
    labelWidth = min(240, 14 + 6 * max(cellfun(@numel, opts.Names)));
  else
    labelWidth = 14 + 7 * numel(sprintf('%d', p));
  end
  left = labelWidth + 12;
  gapX = 22;
  keyGap = 24;
  keyWidth = 230 + 40 * haveTruth;
  titleHeight = 28;
  tickHeight = 26;
  rowGap = 16;
  top = 8 + 30 * ~isempty(opts.Title);
  layerRows = ceil(K / columns);
  changeRows = 0;
  if drawChanges
    changeRows = ceil((K - 1) / columns);
  end
  rows = layerRows + changeRows;
  rowHeight = titleHeight + P + tickHeight;
  width = left + columns * P + (columns - 1) * gapX + keyGap + keyWidth + 12;
  height = top + rows * rowHeight + (rows - 1) * rowGap + 6;
  f = open_figure(width, height, opts.Visible);
  place = @(x, y, w, h) [x / width, 1 - (y + h) / height, w / width, h / height];
  panelTop = @(r) top + (r - 1) * (rowHeight + rowGap) + titleHeight;
  panelLeft = @(c) left + (c - 1) * (P + gapX);

  upper = triu(true(p), 1);
  layerNames = opts.LayerNames;
  white = [1, 1, 1];
  if haveTruth
    kinds = struct('colour', {[0, 0, 0], [0.84, 0.37, 0], [0, 0.45, 0.70]}, ...
                   'label', {'found (true and estimated)', 'false (estimated only)', ...
                             'missed (true only)'});
  else
    kinds = struct('colour', {[0, 0, 0]}, 'label', {'edge'});
  end
  for k = 1:K
    Ek = E(:, :, k);
    if haveTruth
      Tk = T(:, :, k);
      marks = {Ek & Tk, Ek & ~Tk, ~Ek & Tk};
      heading = sprintf('%s: %d found, %d false, %d missed', layerNames{k}, ...
                        nnz(marks{1} & upper), nnz(marks{2} & upper), nnz(marks{3} & upper));
    else
      marks = {Ek};
      heading = sprintf('%s: %d edges', layerNames{k}, nnz(Ek & upper));
    end
    [r, c] = deal(ceil(k / columns), mod(k - 1, columns) + 1);
    ax = axes('Parent', f, 'Position', place(panelLeft(c), panelTop(r), P, P));
    [rgb, kind] = tile_image(marks, {kinds.colour}, white, b);
    draw_panel(ax, rgb, p, b, showNames && c == 1, c == 1, opts.Names);
    draw_marks(ax, kind, b, P, {kinds.colour}, [2, 2, 2]);
    title(ax, heading, 'Interpreter', 'none', 'FontSize', 10, 'FontWeight', 'normal');
    set(ax, 'Tag', sprintf('layer%d', k));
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
  keyLeft = left + columns * P + (columns - 1) * gapX + keyGap;
  ax = axes('Parent', f, 'Position', place(keyLeft, panelTop(1), keyWidth, P));
  draw_key(ax, kinds, keyNotes, keyWidth, P);
  set(ax, 'Tag', 'key1');

  if drawChanges
    % An edge of the estimate that appears or vanishes from one layer to the
    % next is a change; with 'Truth' each is found (the truth changes there
    % too), false, or missed (a true change the estimate does not make).
    if haveTruth
      changeKinds = struct('colour', {[0.6, 0.6, 0.6], [0, 0.62, 0.45], [0.84, 0.37, 0], [0, 0.45, 0.70]}, ...
                           'label', {'stays', 'change found (true and estimated)', ...
                                     'false change (estimated only)', 'missed change (true only)'});
    else
      changeKinds = struct('colour', {[0.6, 0.6, 0.6], [0, 0.62, 0.45], [0.80, 0.40, 0.65]}, ...
                           'label', {'stays', 'appears in the later layer', ...
                                     'vanishes from the later layer'});
    end
    shift = (P + gapX) / 2;
    from = layerNames(1:K - 1);
    to = layerNames(2:K);
    if wrap
      % Narrow panels side by side: short titles that do not run into each other.
      shift = 0;
      from = arrayfun(@(k) sprintf('%d', k), 1:K - 1, 'UniformOutput', false);
      to = arrayfun(@(k) sprintf('%d', k), 2:K, 'UniformOutput', false);
    end
    for k = 1:K - 1
      before = E(:, :, k);
      after = E(:, :, k + 1);
      if haveTruth
        changed = xor(before, after);
        truly = xor(T(:, :, k), T(:, :, k + 1));
        marks = {before & after & ~truly, changed & truly, changed & ~truly, ~changed & truly};
        heading = sprintf('%s to %s, edges that appear or vanish: %d found, %d false, %d missed', from{k}, to{k}, ...
                          nnz(marks{2} & upper), nnz(marks{3} & upper), nnz(marks{4} & upper));
        sizes = [1.5, 3.5, 3.5, 3.5];
      else
        marks = {before & after, ~before & after, before & ~after};
        heading = sprintf('%s to %s: %d appear, %d vanish, %d stay', from{k}, to{k}, ...
                          nnz(marks{2} & upper), nnz(marks{3} & upper), nnz(marks{1} & upper));
        sizes = [1.5, 3.5, 3.5];
      end
      [r, c] = deal(layerRows + ceil(k / columns), mod(k - 1, columns) + 1);
      ax = axes('Parent', f, 'Position', place(panelLeft(c) + shift, panelTop(r), P, P));
      [rgb, kind] = tile_image(marks, {changeKinds.colour}, white, b);
      draw_panel(ax, rgb, p, b, showNames && c == 1, c == 1, opts.Names);
      % What changes is what the panel is for: larger marks, drawn last.
      draw_marks(ax, kind, b, P, {changeKinds.colour}, sizes);
      title(ax, heading, 'Interpreter', 'none', 'FontSize', 10, 'FontWeight', 'normal');
      set(ax, 'Tag', sprintf('change%d', k));
    end
    ax = axes('Parent', f, 'Position', place(keyLeft, panelTop(layerRows + 1), keyWidth, P));
    draw_key(ax, changeKinds, {'edges of the estimate,', 'each layer against the one before'}, ...
             keyWidth, P);
    set(ax, 'Tag', 'key2');
  end
  if ~isempty(opts.Title)
    ax = axes('Parent', f, 'Position', [0, 1 - (top - 4) / height, 1, (top - 8) / height], ...
              'Visible', 'off', 'XLim', [0, 1], 'YLim', [0, 1]);
    text('Parent', ax, 'Position', [0.5, 0.5], 'String', opts.Title, 'Interpreter', 'none', ...
         'FontSize', 12, 'HorizontalAlignment', 'center', 'VerticalAlignment', 'middle');
    set(ax, 'Tag', 'title');
  end

  varargout = finish_figure(caller, f, opts.File, nargout);
end

function [Theta, names] = read_theta(caller, Theta, mnemonic, what)
  % A fit (its Theta and, when present, its variableNames), either form of
  % Theta (a stack, or a cell of sparse layers), or a sparse matrix: all
  % become a full stack here.
  names = {};
  if isstruct(Theta)
    if ~isscalar(Theta) || ~isfield(Theta, 'Theta')
      error([caller ':' mnemonic], ['%s: a struct %s must be a fit of fused_precision (with a ' ...
             'Theta field); pass fit or fit.Theta.'], caller, what);
    end
    if isfield(Theta, 'variableNames')
      names = Theta.variableNames;
    end
    Theta = Theta.Theta;
  end
  if iscell(Theta)
    if isempty(Theta) || ~all(cellfun(@(T) ((isnumeric(T) && isreal(T)) || islogical(T)) && ...
                                           ismatrix(T) && size(T, 1) == size(T, 2) && ...
                                           isequal(size(T), size(Theta{1})), Theta(:)))
      error([caller ':' mnemonic], ['%s: a cell %s must hold K p-by-p layers (the sparse form of a ' ...
             'fit''s Theta); pass fit.Theta or a p-by-p-by-K stack.'], caller, what);
    end
    Theta = cellfun(@full, Theta(:).', 'UniformOutput', false);
    Theta = cat(3, Theta{:});
  end
  if issparse(Theta)
    Theta = full(Theta);
  end
end

function opts = check_options(caller, opts, p, K)
  bad = [caller ':badValue'];
  mismatch = [caller ':sizeMismatch'];
  if ~isempty(opts.Truth)
    if iscell(opts.Truth) || issparse(opts.Truth) || isstruct(opts.Truth)
      opts.Truth = read_theta(caller, opts.Truth, 'badValue', '''Truth''');
    end
    [pt, Kt] = stack_shape(caller, opts.Truth, '''Truth''', 'badValue');
    if pt ~= p || Kt ~= K
      error(mismatch, '%s: ''Truth'' is %d-by-%d-by-%d; pass a stack shaped like THETA, %d-by-%d-by-%d.', ...
            caller, pt, pt, Kt, p, p, K);
    end
  end
  opts.Names = text_list(caller, opts.Names, '''Names''', p, 'variables (p)');
  opts.LayerNames = text_list(caller, opts.LayerNames, '''LayerNames''', K, 'layers (K)');
  if isempty(opts.LayerNames)
    opts.LayerNames = arrayfun(@(k) sprintf('layer %d', k), 1:K, 'UniformOutput', false);
  end
  t = opts.Threshold;
  if ~(isnumeric(t) && isreal(t) && isscalar(t) && t >= 0)
    error(bad, '%s: ''Threshold'' must be a real scalar >= 0, e.g. 0 or 1e-8.', caller);
  end
  opts.Changes = flag(caller, opts.Changes, '''Changes''');
  opts.File = read_file_name(bad, caller, opts.File, 'graphs.png');
  if isequal(opts.Visible, [])
    opts.Visible = isempty(opts.File);
  end
  opts.Visible = flag(caller, opts.Visible, '''Visible''');
  s = opts.PanelSize;
  if ~(isnumeric(s) && isreal(s) && isscalar(s) && s == round(s) && s >= 60 && s <= 4000)
    error(bad, '%s: ''PanelSize'' must be a whole number of pixels from 60 to 4000, e.g. 400.', ...
          caller);
  end
  opts.PanelSize = double(s);
  m = opts.MaxNames;
  if ~(isnumeric(m) && isreal(m) && isscalar(m) && m >= 0 && m == round(m))
    error(bad, '%s: ''MaxNames'' must be a whole number >= 0, e.g. 40.', caller);
  end
  opts.Title = read_title(bad, caller, opts.Title);
end

function [p, K] = stack_shape(caller, A, what, mnemonic)
  % A p-by-p-by-K stack of real numbers or logicals, without NaN.
  id = [caller ':' mnemonic];
  if ~((isnumeric(A) && isreal(A)) || islogical(A))
    error(id, '%s: %s must be a real numeric or logical array; got %s.', caller, what, class(A));
  end
  sz = size(A);
  if ndims(A) > 3 || sz(1) ~= sz(2) || sz(1) == 0 || size(A, 3) == 0
    error(id, '%s: %s must be p-by-p-by-K with p, K >= 1; got %s.', caller, what, ...
          mat2str(sz));
  end
  if isnumeric(A) && any(isnan(A(:)))
    error(id, '%s: %s holds NaN; pass a stack of numbers.', caller, what);
  end
  p = sz(1);
  K = size(A, 3);
end

function list = text_list(caller, list, what, n, counted)
  if isempty(list)
    list = {};
    return;
  end
  if isstring(list)
    list = cellstr(list);
  end
  if ~iscell(list) || ~all(cellfun(@(s) ischar(s) && size(s, 1) <= 1, list(:)))
    error([caller ':badValue'], '%s: %s must be a cell array of text, e.g. {''a'', ''b''}.', ...
          caller, what);
  end
  if numel(list) ~= n
    error([caller ':sizeMismatch'], '%s: %s has %d entries; pass one per %s, %d.', ...
          caller, what, numel(list), counted, n);
  end
  list = reshape(list, 1, n);
end

function v = flag(caller, v, what)
  if ~((islogical(v) || isnumeric(v)) && isscalar(v) && isreal(v) && ~isnan(v))
    error([caller ':badValue'], '%s: %s must be true or false.', caller, what);
  end
  v = logical(v);
end

function E = joined(A, threshold)
  % Pairs i ~= j joined in each layer, from either triangle.
  E = abs(double(A)) > threshold;
  E = E | permute(E, [2, 1, 3]);
  p = size(E, 1);
  E(repmat(logical(eye(p)), [1, 1, size(E, 3)])) = false;
end

function [rgb, kind] = tile_image(marks, colours, background, b)
  % marks{c}: p-by-p logical entries of kind c (disjoint). One pixel per
  % b-by-b tile, the colour of its most frequent kind, mixed with the
  % background the more, the fewer of its entries are marked. KIND is that
  % kind per tile, 0 where nothing is marked.
  p = size(marks{1}, 1);
  nt = ceil(p / b);
  counts = zeros(nt, nt, numel(marks));
  for c = 1:numel(marks)
    padded = zeros(nt * b);
    padded(1:p, 1:p) = marks{c};
    counts(:, :, c) = reshape(sum(sum(reshape(padded, b, nt, b, nt), 1), 3), nt, nt);
  end
  [most, kind] = max(counts, [], 3);
  kind(most == 0) = 0;
  marked = sum(counts, 3);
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

function draw_panel(ax, rgb, p, b, showNames, showLabels, names)
  nt = size(rgb, 1);
  centres = ((1:nt) - 1) * b + (b + 1) / 2;
  limit = [0.5, nt * b + 0.5];
  image('Parent', ax, 'XData', centres([1, end]), 'YData', centres([1, end]), 'CData', rgb);
  set(ax, 'YDir', 'reverse', 'XLim', limit, 'YLim', limit, 'Box', 'on', 'Layer', 'top', ...
      'TickDir', 'out', 'FontSize', 9, 'TickLabelInterpreter', 'none');
  ticks = index_ticks(p);
  set(ax, 'XTick', ticks, 'YTick', ticks);
  if showNames
    set(ax, 'YTick', 1:p, 'YTickLabel', tick_text(ax, names));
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

function labels = tick_text(ax, labels)
  % Octave's gnuplot ignores TickLabelInterpreter and reads tick labels as
  % its enhanced text, where _ ^ @ & ~ { } have meanings: escape them.
  f = ancestor(ax, 'figure');
  if exist('OCTAVE_VERSION', 'builtin') && strcmp(get(f, '__graphics_toolkit__'), 'gnuplot')
    labels = regexprep(labels, '([_^@&~{}])', '\\\\$1');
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
