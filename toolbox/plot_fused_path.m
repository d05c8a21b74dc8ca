function varargout = plot_fused_path(path, varargin)
% PLOT_FUSED_PATH  Draw the model-selection criteria of a weight path, with the chosen point.
%
%   PLOT_FUSED_PATH(PATH)
%   PLOT_FUSED_PATH(PATH, 'Name', value, ...)
%   H = PLOT_FUSED_PATH(...)
%
%   PATH is the result of FUSED_PRECISION_PATH: the grids PATH.lambda1
%   (1-by-n1) and PATH.lambda2 (1-by-n2), the criteria PATH.aic, PATH.bic,
%   PATH.ebic (n1-by-n2 each), PATH.criterion (the one that chose), its
%   PATH.ebicGamma, PATH.index = [i1, i2] (the chosen grid point) and, when
%   present, PATH.edges (n1-by-n2-by-K edge counts) and PATH.converged
%   (n1-by-n2 logical).
%
%   Each criterion gets a panel: its value against lambda1 on a log axis,
%   one curve per lambda2 (the key beside the panels names them). The chosen
%   grid point is circled in every panel; grid points whose fit did not
%   converge are crossed. A path chosen by stability selection gets a panel
%   of its edge instability (at the largest lambda2 and at the chosen one,
%   the bound beta dashed), one chosen by cv a panel of its held-out
%   log-likelihood. An optional last panel shows the edges summed over
%   the layers, the same way. Non-finite criterion values leave gaps.
%   lambda1 values <= 0 cannot be drawn on the log axis: they are left out
%   with the warning plot_fused_path:lambda1NotPositive.
%
%   Options (name, value; names are not case-sensitive):
%     'Criteria'   cell array of 'aic', 'bic', 'ebic'    (default: those PATH has)
%     'Edges'      add the panel of edges                (default true when PATH has
%                                                       edges)
%     'File'       write the figure to this PNG file     (default '', no file)
%     'Visible'    show the figure on screen             (default false with a
%                                                       'File', true without)
%     'Title'      text over the figure                  (default '', none)
%     'Zoom'       zoom a criterion panel onto its minimum (default true)
%
%   With 'Zoom', a criterion panel whose curves climb far above the value
%   at the largest lambda1 (the sparsest fits), so that the span from there
%   down to the minimum is under a quarter of the panel, shows only from
%   the minimum to twice that span above it; the curves leave it at the
%   top, and the panel's title says '(zoomed)'.
%
%   H is the figure handle; the panels are tagged with the criterion names,
%   'instability' or 'cv', and 'edges', the key 'key'; in each panel the curves are tagged
%   'lambda2 j' (j indexes PATH.lambda2), the chosen point 'chosen'. Called
%   with no output and a 'File', the figure is closed once written. In
%   Octave without a display the figure is drawn by gnuplot.
%
%   Errors (identifiers):
%     plot_fused_path:badPath      PATH not a struct with the fields above, of the
%                                  sizes above (the message names the field)
%     plot_fused_path:badOption    an unknown option name, or options not in pairs
%     plot_fused_path:badValue     an option value of the wrong kind
%     plot_fused_path:cannotWrite  the PNG file could not be written
%
%   Example:
%     Z = filter(1, [1 -0.6], randn(20, 110)).';   % 110 samples of a chain of 20
%     path = fused_precision_path({Z(1:50, :), Z(51:110, :)}, [], [], 'Standardize', true);
%     plot_fused_path(path, 'File', fullfile(tempdir, 'path.png'));
%
%   See also PLOT_FUSED_GRAPHS, FUSED_PRECISION_PATH, FUSED_PRECISION.

  caller = 'plot_fused_path';
  quiet = figure_warnings(); %#ok<NASGU>
  if nargin < 1
    error([caller ':badPath'], '%s: pass PATH, the result of fused_precision_path.', caller);
  end
  [n1, n2, present] = check_path(caller, path);
  defaults = struct('Criteria', {present}, 'Edges', [], 'File', '', 'Visible', [], ...
                    'Title', '', 'Zoom', true);
  opts = parse_options(caller, defaults, varargin);
  opts = check_options(caller, opts, path, present);
  drawEdges = opts.Edges && has_field(path, 'edges');

  lambda1 = double(path.lambda1(:).');
  lambda2 = double(path.lambda2(:).');
  keep = find(lambda1 > 0);
  if numel(keep) < n1
    warning([caller ':lambda1NotPositive'], ...
            '%s: %d lambda1 value(s) <= 0 cannot be drawn on the log axis and are left out.', ...
            caller, n1 - numel(keep));
  end
  if isempty(keep)
    error([caller ':badPath'], '%s: path.lambda1 has no value > 0 to draw on a log axis.', caller);
  end
  [~, order] = sort(lambda1(keep));
  rows = keep(order);
  if has_field(path, 'converged')
    failed = ~logical(path.converged);
  else
    failed = false(n1, n2);
  end
  chosen = double(path.index(:).');
  chosenName = upper_name(path.criterion, struct());

  % What a resampling selector measured gets a panel of its own: the edge
  % instability of stability selection (the fused column and the chosen
  % one; beta dashed), or the held-out likelihood of cv.
  extra = selector_values(path, n1, n2);
  panels = [opts.Criteria, fieldnames(extra).'];
  if drawEdges
    panels = [panels, {'edges'}];
  end
  nPanels = numel(panels);
  cols = min(2, nPanels);
  nRows = ceil(nPanels / cols);
  panelWidth = 440;
  panelHeight = 300;
  left = 78;
  gapX = 90;
  gapY = 82;
  bottom = 50;
  keyGap = 30;
  keyWidth = 240;
  width = left + cols * panelWidth + (cols - 1) * gapX + keyGap + keyWidth + 12;
  titleLines = {};
  if ~isempty(opts.Title)
    titleLines = shown_text(caller, {opts.Title});
    titleLines = fit_text(titleLines{1}, width - 24, 12, 2);
  end
  top = 34 + 26 * numel(titleLines);
  height = top + nRows * panelHeight + (nRows - 1) * gapY + bottom;
  f = open_figure(width, height, opts.Visible);
  place = @(x, y, w, h) [x / width, 1 - (y + h) / height, w / width, h / height];

  % The colour order repeats after a few curves; the marker tells those apart.
  colours = lines(n2);
  shapes = {'o', 's', 'd', '^', 'v'};
  distinct = size(unique(colours, 'rows'), 1);
  markers = shapes(1 + mod(floor((0:n2 - 1) / distinct), numel(shapes)));
  for q = 1:nPanels
    name = panels{q};
    if strcmp(name, 'edges')
      values = sum(double(path.edges), 3);
      heading = sprintf('edges, summed over the %d layers', size(path.edges, 3));
      yText = 'edges (pairs i < j)';
    elseif isfield(extra, name)
      values = extra.(name).values;
      heading = extra.(name).heading;
      yText = extra.(name).label;
    else
      values = double(path.(name));
      heading = upper_name(name, path);
      yText = heading;
      if strcmpi(name, path.criterion)
        heading = sprintf('%s, chosen: lambda1 = %.4g, lambda2 = %.4g', heading, ...
                          lambda1(chosen(1)), lambda2(chosen(2)));
      end
    end
    r = ceil(q / cols);
    c = q - (r - 1) * cols;
    ax = axes('Parent', f, 'Position', place(left + (c - 1) * (panelWidth + gapX), ...
                                             top + (r - 1) * (panelHeight + gapY), ...
                                             panelWidth, panelHeight));
    set(ax, 'XScale', 'log', 'Box', 'on', 'FontSize', 9, 'Tag', name, 'NextPlot', 'add');
    for j = 1:n2
      line('Parent', ax, 'XData', lambda1(rows), 'YData', values(rows, j).', ...
           'Color', colours(j, :), 'LineWidth', 1.5, 'Marker', markers{j}, 'MarkerSize', 4, ...
           'MarkerFaceColor', colours(j, :), 'Tag', sprintf('lambda2 %d', j));
    end
    [fi, fj] = find(failed(rows, :));
    if ~isempty(fi)
      line('Parent', ax, 'XData', lambda1(rows(fi)), 'YData', values(sub2ind([n1, n2], rows(fi), fj)).', ...
           'LineStyle', 'none', 'Marker', 'x', 'MarkerSize', 10, 'Color', [0, 0, 0], ...
           'LineWidth', 1.5, 'Tag', 'notConverged');
    end
    if lambda1(chosen(1)) > 0
      line('Parent', ax, 'XData', lambda1(chosen(1)), 'YData', values(chosen(1), chosen(2)), ...
           'LineStyle', 'none', 'Marker', 'o', 'MarkerSize', 14, 'Color', [0.85, 0, 0], ...
           'LineWidth', 2, 'Tag', 'chosen');
    end
    span = lambda1(rows);
    if numel(span) > 1
      limits = [min(span) / 1.15, max(span) * 1.15];
    else
      limits = span * [0.5, 2];
    end
    if strcmp(name, 'instability')
      line('Parent', ax, 'XData', limits, 'YData', path.selection.beta * [1, 1], 'LineStyle', '--', ...
           'Color', [0.3, 0.3, 0.3], 'Tag', 'beta');
    end
    if opts.Zoom && ~strcmp(name, 'edges') && ~strcmp(name, 'instability')
      yLimits = zoomed(values(rows, :));
      if ~isempty(yLimits)
        set(ax, 'YLim', yLimits);
        heading = [heading, ' (zoomed)'];
      end
    end
    ticks = log_ticks(limits);
    set(ax, 'XLim', limits, 'XTick', ticks, 'XTickLabel', ...
        arrayfun(@(t) sprintf('%g', t), ticks, 'UniformOutput', false));
    title(ax, heading, 'Interpreter', 'none', 'FontSize', 10, 'FontWeight', 'normal');
    xlabel(ax, 'lambda1 (sparsity weight, log scale)', 'Interpreter', 'none');
    ylabel(ax, yText, 'Interpreter', 'none');
  end

  % One key for all panels: the curves share their colours.
  keyHeight = min(height - top - 10, 40 + 22 * (n2 + 3));
  ax = axes('Parent', f, 'Position', place(width - 12 - keyWidth, top, keyWidth, keyHeight), ...
            'Visible', 'off', 'XLim', [0, keyWidth], 'YLim', [0, keyHeight], 'Tag', 'key');
  y = keyHeight - 12;
  text('Parent', ax, 'Position', [0, y], 'String', 'fusion weight', 'FontSize', 10, ...
       'Interpreter', 'none', 'VerticalAlignment', 'middle');
  for j = 1:n2
    y = y - 22;
    line('Parent', ax, 'XData', [0; 28], 'YData', [y; y], 'Color', colours(j, :), 'LineWidth', 1.5);
    line('Parent', ax, 'XData', 14, 'YData', y, 'Color', colours(j, :), 'Marker', markers{j}, ...
         'MarkerSize', 4, 'MarkerFaceColor', colours(j, :));
    text('Parent', ax, 'Position', [36, y], 'String', sprintf('lambda2 = %.4g', lambda2(j)), ...
         'FontSize', 10, 'Interpreter', 'none', 'VerticalAlignment', 'middle');
  end
  y = y - 28;
  line('Parent', ax, 'XData', 14, 'YData', y, 'LineStyle', 'none', 'Marker', 'o', ...
       'MarkerSize', 14, 'Color', [0.85, 0, 0], 'LineWidth', 2);
  text('Parent', ax, 'Position', [36, y], 'String', chosen_text(path.criterion, chosenName), ...
       'FontSize', 10, 'Interpreter', 'none', 'VerticalAlignment', 'middle');
  if any(failed(:))
    y = y - 24;
    line('Parent', ax, 'XData', 14, 'YData', y, 'LineStyle', 'none', 'Marker', 'x', ...
         'MarkerSize', 10, 'Color', [0, 0, 0], 'LineWidth', 1.5);
    text('Parent', ax, 'Position', [36, y], 'String', 'fit not converged', 'FontSize', 10, ...
         'Interpreter', 'none', 'VerticalAlignment', 'middle');
  end
  figure_title(f, titleLines, width, height, top - 30);

  varargout = finish_figure(caller, f, opts.File, nargout);
end

function [n1, n2, present] = check_path(caller, path)
  id = [caller ':badPath'];
  if ~isstruct(path) || ~isscalar(path)
    error(id, '%s: PATH must be the struct fused_precision_path returns; got %s.', caller, ...
          class(path));
  end
  for name = {'lambda1', 'lambda2', 'criterion', 'index'}
    if ~isfield(path, name{1})
      error(id, '%s: PATH has no field ''%s''; pass the struct fused_precision_path returns.', ...
            caller, name{1});
    end
  end
  grid = {path.lambda1, path.lambda2};
  for g = 1:2
    v = grid{g};
    if ~(isnumeric(v) && isreal(v) && isvector(v) && all(isfinite(v(:))) && all(v(:) >= 0))
      error(id, '%s: path.lambda%d must be a vector of finite weights >= 0.', caller, g);
    end
  end
  n1 = numel(path.lambda1);
  n2 = numel(path.lambda2);
  present = {};
  for name = {'aic', 'bic', 'ebic'}
    if has_field(path, name{1})
      v = path.(name{1});
      if ~(isnumeric(v) && isreal(v) && isequal(size(v), [n1, n2]))
        error(id, '%s: path.%s must be a real %d-by-%d array (lambda1 by lambda2).', caller, ...
              name{1}, n1, n2);
      end
      present{end + 1} = name{1}; %#ok<AGROW>
    end
  end
  c = path.criterion;
  % The resampling selectors choose by what they measured, not by a
  % criterion of the table: the key names them instead.
  if ~(ischar(c) && (any(strcmpi(c, present)) || any(strcmpi(c, {'stability', 'cv'}))))
    error(id, '%s: path.criterion must name one of the criteria PATH holds (%s).', caller, ...
          strjoin(present, ', '));
  end
  ix = path.index;
  if ~(isnumeric(ix) && numel(ix) == 2 && all(ix(:) == round(ix(:))) && all(ix(:) >= 1) && ...
       ix(1) <= n1 && ix(2) <= n2)
    error(id, '%s: path.index must be [i1, i2] with 1 <= i1 <= %d and 1 <= i2 <= %d.', caller, ...
          n1, n2);
  end
  if has_field(path, 'edges')
    e = path.edges;
    if ~(isnumeric(e) && isreal(e) && size(e, 1) == n1 && size(e, 2) == n2 && ndims(e) <= 3)
      error(id, '%s: path.edges must be a real %d-by-%d-by-K array.', caller, n1, n2);
    end
  end
  if has_field(path, 'converged')
    v = path.converged;
    if ~((islogical(v) || isnumeric(v)) && isequal(size(v), [n1, n2]))
      error(id, '%s: path.converged must be a %d-by-%d logical array.', caller, n1, n2);
    end
  end
end

function opts = check_options(caller, opts, path, present)
  bad = [caller ':badValue'];
  names = opts.Criteria;
  if ischar(names)
    names = {names};
  end
  if ~iscell(names) || isempty(names) || ~all(cellfun(@ischar, names))
    error(bad, '%s: ''Criteria'' must be a cell array of criterion names, e.g. {''bic'', ''ebic''}.', ...
          caller);
  end
  names = lower(names(:).');
  missing = names(~ismember(names, present));
  if ~isempty(missing)
    error(bad, '%s: ''Criteria'' names %s, which PATH does not hold; it holds %s.', caller, ...
          strjoin(missing, ', '), strjoin(present, ', '));
  end
  opts.Criteria = names;
  e = opts.Edges;
  if isequal(e, [])
    e = has_field(path, 'edges');
  elseif ~((islogical(e) || isnumeric(e)) && isscalar(e) && isreal(e) && ~isnan(e))
    error(bad, '%s: ''Edges'' must be true or false.', caller);
  elseif e && ~has_field(path, 'edges')
    error(bad, '%s: ''Edges'' is true but PATH has no edges field.', caller);
  end
  opts.Edges = logical(e);
  file = read_file_name(bad, caller, opts.File, 'path.png');
  opts.File = file;
  if isequal(opts.Visible, [])
    opts.Visible = isempty(file);
  end
  v = opts.Visible;
  if ~((islogical(v) || isnumeric(v)) && isscalar(v) && isreal(v) && ~isnan(v))
    error(bad, '%s: ''Visible'' must be true or false.', caller);
  end
  opts.Visible = logical(v);
  opts.Title = read_title(bad, caller, opts.Title);
  z = opts.Zoom;
  if ~((islogical(z) || isnumeric(z)) && isscalar(z) && isreal(z) && ~isnan(z))
    error(bad, '%s: ''Zoom'' must be true or false.', caller);
  end
  opts.Zoom = logical(z);
end

function limits = zoomed(values)
  % VALUES: drawn rows by lambda2, the last row the largest lambda1. Empty
  % when the whole range reads well as it is.
  v = values(isfinite(values));
  last = values(end, isfinite(values(end, :)));
  limits = [];
  if isempty(last)
    return;
  end
  low = min(v);
  span = max(last) - low;
  if span > 0 && span < 0.25 * (max(v) - low)
    limits = [low - 0.1 * span, low + 2 * span];
  end
end

function ticks = log_ticks(limits)
  % Round values times a power of ten inside the limits, the finest set of
  % mantissas that gives at most about eight (a grid within a factor of
  % three still gets four or five labels).
  decades = floor(log10(limits(1))):ceil(log10(limits(2)));
  for mantissas = {[1, 1.5, 2, 2.5, 3, 4, 5, 6, 7, 8], [1, 2, 3, 5, 7], [1, 2, 5], [1, 3], 1}
    ticks = kron(10 .^ decades, mantissas{1});
    ticks = ticks(ticks >= limits(1) & ticks <= limits(2));
    if numel(ticks) <= 8
      break;
    end
  end
  if numel(ticks) < 2
    ticks = unique(str2double(arrayfun(@(t) sprintf('%.2g', t), limits .* [1.05, 0.95], ...
                                       'UniformOutput', false)));
  end
end

function yes = has_field(s, name)
  yes = isfield(s, name) && ~isempty(s.(name));
end

function text = upper_name(name, path)
  switch lower(name)
    case 'aic'
      text = 'AIC';
    case 'bic'
      text = 'BIC';
    otherwise
      text = 'eBIC';
      if has_field(path, 'ebicGamma')
        text = sprintf('eBIC (gamma = %g)', path.ebicGamma);
      end
  end
end

function t = chosen_text(criterion, name)
  switch lower(criterion)
    case 'stability'
      t = 'chosen by stability selection';
    case 'cv'
      t = 'chosen by cross-validation';
    otherwise
      t = sprintf('chosen: %s minimum', name);
  end
end

function extra = selector_values(path, n1, n2)
  extra = struct();
  if ~has_field(path, 'selection') || ~isstruct(path.selection) || ~isfield(path.selection, 'method')
    return;
  end
  sel = path.selection;
  ix = double(path.index);
  if strcmp(sel.method, 'stability') && isfield(sel, 'edgeInstability') && numel(sel.edgeInstability) == n1
    v = nan(n1, n2);
    v(:, 1) = sel.edgeInstabilityFused(:);
    v(:, ix(2)) = sel.edgeInstability(:);
    change = NaN;
    if isfield(sel, 'changeInstability') && numel(sel.changeInstability) == n2
      change = sel.changeInstability(ix(2));
    end
    extra.instability = struct('values', v, 'label', 'edge instability', 'heading', sprintf( ...
      'edge instability (fused, chosen lambda2); changes %.3g; beta %g', ...
      change, sel.beta));
  elseif strcmp(sel.method, 'cv') && isfield(sel, 'cv') && isequal(size(sel.cv), [n1, n2])
    extra.cv = struct('values', sel.cv, 'label', 'held-out log-likelihood', 'heading', ...
                      sprintf('%d-fold cv, held-out log-likelihood (largest chosen)', sel.folds));
  end
end
