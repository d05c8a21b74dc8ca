function test_plot_fused_path(moduleDir, sourceDir, binaryDir) %#ok<INUSL>
% What a caller of plot_fused_path sees: the curves against the path's own
% numbers, the chosen and the unconverged points marked, the PNG file, and
% every rejected call by identifier.
addpath(fullfile(sourceDir, 'toolbox'));
T = harness();
work = tempname(binaryDir);
mkdir(work);
cleanup = onCleanup(@() remove_tree(work));

pathCurves(T);
pathErrors(T, work);
pathFile(T, work);
expect_documented_ids(T, 'plot_fused_path', 'PLOT_FUSED_PATH  Draw the model-selection');
pathSelectors(T, moduleDir);
T.finish();
end

function pathSelectors(T, moduleDir)
% A path chosen by stability selection or cv gets the panel of what the
% selector measured, the chosen point circled on it.
addpath(moduleDir);
state = rand('state');
rand('state', 5); randn('state', 5);
X = {randn(60, 8), randn(70, 8)};
rand('state', state);
path = fused_precision_path(X, [], [], 'Subsamples', 4, 'NumLambda1', 4, 'NumLambda2', 3);
f = plot_fused_path(path, 'Visible', false);
ax = tagged(f, 'instability');
chosen = findobj(ax, 'Tag', 'chosen');
beta = findobj(ax, 'Tag', 'beta');
T.ok(~isempty(ax) && numel(chosen) == 1 && get(chosen, 'YData') == path.selection.edgeInstability(path.index(1)) && ...
     isequal(get(beta, 'YData'), [0.05, 0.05]), ...
     'stability: the edge instability panel, the chosen point on it and beta dashed');
close(f);
path = fused_precision_path(X, [], [], 'Criterion', 'cv', 'Folds', 3, 'NumLambda1', 4, 'NumLambda2', 3);
f = plot_fused_path(path, 'Visible', false);
chosen = findobj(tagged(f, 'cv'), 'Tag', 'chosen');
T.ok(numel(chosen) == 1 && get(chosen, 'YData') == max(path.selection.cv(:)), ...
     'cv: the held-out likelihood panel, its largest value circled');
close(f);
end

function path = small_path()
% Three lambda2, five lambda1 given from large to small, one of them 0.
path = struct();
path.lambda1 = [1, 0.5, 0.2, 0.1, 0];
path.lambda2 = [0, 0.1, 0.3];
path.aic = [10 11 12; 8 9 10; 7 8.5 9; 6.5 8 9.5; 6 7 8];
path.bic = path.aic + 2;
path.ebic = [20 21 22; 15 14 16; 18 13 17; 19 18 20; 25 24 23];
path.edges = cat(3, [0 0 0; 2 1 1; 5 4 3; 8 6 5; 9 9 9], [0 0 0; 1 1 1; 4 4 3; 7 6 4; 9 9 9]);
path.converged = true(5, 3);
path.converged(4, 2) = false;
path.criterion = 'ebic';
path.ebicGamma = 0.5;
path.index = [3, 2];
end

function pathCurves(T)
path = small_path();
lastwarn('');
f = plot_fused_path(path, 'Visible', false);
[~, id] = lastwarn();
T.ok(strcmp(id, 'plot_fused_path:lambda1NotPositive'), 'lambda1 = 0 is left out with a warning');
x = [0.1, 0.2, 0.5, 1];                % drawn rows 4, 3, 2, 1
rows = [4, 3, 2, 1];
for name = {'aic', 'bic', 'ebic', 'edges'}
  ax = tagged(f, name{1});
  if strcmp(name{1}, 'edges')
    values = sum(path.edges, 3);
  else
    values = path.(name{1});
  end
  for j = 1:3
    h = findobj(ax, 'Tag', sprintf('lambda2 %d', j));
    T.ok(numel(h) == 1 && isequal(get(h, 'XData'), x) && isequal(get(h, 'YData'), values(rows, j).'), ...
         sprintf('%s panel: the curve of lambda2 = %g', name{1}, path.lambda2(j)));
  end
  h = findobj(ax, 'Tag', 'chosen');
  T.ok(numel(h) == 1 && get(h, 'XData') == 0.2 && get(h, 'YData') == values(3, 2), ...
       sprintf('%s panel: the chosen point circled', name{1}));
  h = findobj(ax, 'Tag', 'notConverged');
  T.ok(numel(h) == 1 && get(h, 'XData') == 0.1 && get(h, 'YData') == values(4, 2), ...
       sprintf('%s panel: the fit that did not converge crossed', name{1}));
  T.ok(strcmp(get(ax, 'XScale'), 'log'), sprintf('%s panel: log lambda1 axis', name{1}));
end
T.ok(~isempty(strfind(get(get(tagged(f, 'ebic'), 'Title'), 'String'), 'lambda1 = 0.2, lambda2 = 0.1')), ...
     'the choosing panel names the chosen weights');
close(f);
% One fit far above the rest: the eBIC panel zooms from its minimum (13)
% to twice the span up to the sparsest fits' largest value (22); the other
% panels and 'Zoom', false keep the whole range.
steep = path;
steep.ebic(4, 1) = 1000;
state = warning('off', 'plot_fused_path:lambda1NotPositive');
for zoom = [true, false]
  f = plot_fused_path(steep, 'Visible', false, 'Zoom', zoom);
  ax = tagged(f, 'ebic');
  limits = get(ax, 'YLim');
  heading = get(get(ax, 'Title'), 'String');
  if zoom
    T.ok(max(abs(limits - [13 - 0.9, 13 + 18])) < 1e-12 && ~isempty(strfind(heading, '(zoomed)')), ...
         'a steep criterion: zoomed onto its minimum, and the title says so');
    T.ok(get(tagged(f, 'aic'), 'YLim')(2) >= 12 && isempty(strfind(get(get(tagged(f, 'aic'), ...
         'Title'), 'String'), 'zoomed')), 'a criterion without a steep rise: the whole range');
  else
    T.ok(limits(2) >= 1000 && isempty(strfind(heading, 'zoomed')), '''Zoom'', false: the whole range');
  end
  close(f);
end
warning(state);
path.converged(:) = true;
f = plot_fused_path(rmfield(path, {'aic', 'edges'}), 'Visible', false, 'Criteria', {'EBIC'});
T.ok(~isempty(tagged(f, 'ebic')) && isempty(findobj(f, 'Tag', 'bic')) && ...
     isempty(findobj(f, 'Tag', 'edges')) && isempty(findobj(f, 'Tag', 'notConverged')), ...
     'only the criteria asked for; no edges panel without edges; no crosses when all converged');
close(f);
end

function pathErrors(T, work)
path = small_path();
path.lambda1(end) = 0.05;
wrong = @(field, value) setfield(path, field, value);
cases = {
  'badPath', {42}, 'a number'
  'badPath', {rmfield(path, 'index')}, 'no index'
  'badPath', {rmfield(path, 'lambda2')}, 'no lambda2 grid'
  'badPath', {wrong('lambda1', [1 -1 2 3 4])}, 'a negative lambda1'
  'badPath', {wrong('aic', ones(5, 2))}, 'aic of the wrong size'
  'badPath', {wrong('criterion', 'gcv')}, 'an unknown criterion'
  'badPath', {rmfield(path, 'ebic')}, 'the choosing criterion missing'
  'badPath', {wrong('index', [6, 1])}, 'an index outside the grid'
  'badPath', {wrong('index', [1.5, 1])}, 'an index that is not whole'
  'badPath', {wrong('edges', ones(4, 3))}, 'edges of the wrong size'
  'badPath', {wrong('converged', true(3, 5))}, 'converged of the wrong size'
  'badPath', {wrong('lambda1', [0 0 0 0 0])}, 'no lambda1 above 0'
  'badOption', {path, 'Colour', 1}, 'an unknown option'
  'badValue', {path, 'Criteria', {'cv'}}, 'a criterion the path lacks'
  'badValue', {rmfield(path, 'edges'), 'Edges', true}, 'edges asked for, none there'
  'badValue', {path, 'Edges', 'yes'}, 'Edges as text'
  'badValue', {path, 'Zoom', 'no'}, 'Zoom as text'
  'badOption', {path, 'File', 'a.png', 'file', 'b.png'}, 'an option given twice'
  'cannotWrite', {path, 'File', fullfile(work, 'no-such-folder', 'p.png')}, 'a missing folder'
};
state = warning('off', 'plot_fused_path:lambda1NotPositive');
before = numel(findall(0, 'Type', 'figure'));
for c = 1:size(cases, 1)
  [mnemonic, args, what] = cases{c, :};
  T.error(['plot_fused_path:' mnemonic], @() plot_fused_path(args{:}, 'Visible', false), what);
end
T.ok(numel(findall(0, 'Type', 'figure')) == before, 'a rejected call leaves no figure open');
warning(state);
end

function pathFile(T, work)
% What a user gets on disk; with no output the figure is closed.
path = small_path();
path.lambda1(end) = 0.05;
before = numel(findall(0, 'Type', 'figure'));
curves = fullfile(work, 'path.png');
plot_fused_path(path, 'File', curves);
T.ok(is_png(curves), 'writes a PNG');
T.ok(numel(findall(0, 'Type', 'figure')) == before, 'no output asked: the figure is closed');
h = plot_fused_path(path, 'File', curves);
T.ok(ishandle(h) && strcmp(get(h, 'Visible'), 'off'), 'with an output: the figure, not shown');
close(h);
end

function ax = tagged(f, tag)
ax = findobj(f, 'Type', 'axes', 'Tag', tag);
end
