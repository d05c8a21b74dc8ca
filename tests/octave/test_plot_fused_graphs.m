function test_plot_fused_graphs(moduleDir, sourceDir, binaryDir)
% What a caller of plot_fused_graphs sees: the colour of every drawn entry
% against kinds worked out here, the key naming those colours, tiles that
% keep a single edge visible at large p, labels, the PNG file, and every
% rejected call by identifier.
addpath(fullfile(sourceDir, 'toolbox'));
addpath(moduleDir);   % after: the built modules before their help files; they say which fusion kinds exist
T = harness();
work = tempname(binaryDir);
mkdir(work);
cleanup = onCleanup(@() remove_tree(work));

graphEntries(T);
graphUnordered(T);
graphTiles(T);
graphLabels(T);
graphErrors(T, work);
graphFile(T, work);
graphForms(T);
expect_documented_ids(T, 'plot_fused_graphs', 'PLOT_FUSED_GRAPHS  Draw the graph');
T.finish();
end

function [Theta, Truth] = small_stack()
% p = 5, K = 3. Entries set in one triangle only count for the pair.
p = 5;
Theta = repmat(eye(p), [1, 1, 3]);
Truth = Theta;
set_pair = @(A, k, i, j, v) subsasgn(A, substruct('()', {i, j, k}), v);
Theta = set_pair(Theta, 1, 2, 1, 0.3);   % found
Theta = set_pair(Theta, 1, 4, 3, -0.2);  % false
Truth = set_pair(Truth, 1, 1, 2, 0.5);
Truth = set_pair(Truth, 1, 5, 1, 0.5);   % missed
Theta = set_pair(Theta, 2, 1, 2, 0.3);   % stays from 1 to 2
Theta = set_pair(Theta, 2, 5, 4, 1e-9);  % appears (below a threshold of 1e-6)
Theta = set_pair(Theta, 3, 4, 5, 0.1);   % stays; (1,2) vanishes
end

function graphEntries(T)
[Theta, Truth] = small_stack();
p = 5;
f = plot_fused_graphs(Theta, 'Truth', Truth, 'Visible', false);
ax = tagged(f, 'layer1');
rgb = image_data(ax);
key = key_colours(tagged(f, 'key1'));
expected = repmat({'none'}, p, p);
expected([2, 6]) = {'found (true and estimated)'};      % (2,1) and (1,2)
expected([sub2ind([p p], 4, 3), sub2ind([p p], 3, 4)]) = {'false (estimated only)'};
expected([sub2ind([p p], 5, 1), sub2ind([p p], 1, 5)]) = {'missed (true only)'};
T.ok(isequal(classify(rgb, key), expected), 'layer 1 against the truth: found, false, missed');
T.ok(~isempty(strfind(get(get(ax, 'Title'), 'String'), '1 found, 1 false, 1 missed')), ...
     'layer 1 title counts the pairs i < j');
T.ok(size(key, 1) == 3 && numel(unique(cellfun(@mat2str, key(:, 2), 'UniformOutput', false))) == 3, ...
     'three kinds in the key, three colours');

for thr = [0, 1e-6]
  f = plot_fused_graphs(Theta, 'Visible', false, 'Threshold', thr);
  key = key_colours(tagged(f, 'key2'));
  got = classify(image_data(tagged(f, 'change1')), key);
  expected = repmat({'none'}, p, p);
  expected([2, 6]) = {'stays (same value)'};
  expected([sub2ind([p p], 4, 3), sub2ind([p p], 3, 4)]) = {'vanishes from the later layer'};
  if thr == 0
    expected([sub2ind([p p], 5, 4), sub2ind([p p], 4, 5)]) = {'appears in the later layer'};
  end
  T.ok(isequal(got, expected), sprintf('layer 1 to 2, threshold %g: stays, vanishes, appears', thr));
  got = classify(image_data(tagged(f, 'change2')), key);
  expected = repmat({'none'}, p, p);
  expected([2, 6]) = {'vanishes from the later layer'};
  expected([sub2ind([p p], 5, 4), sub2ind([p p], 4, 5)]) = {'appears in the later layer'};
  if thr == 0
    % 1e-9 in layer 2, 0.1 in layer 3: an edge in both, another value.
    expected([sub2ind([p p], 5, 4), sub2ind([p p], 4, 5)]) = {'changes value'};
  end
  T.ok(isequal(got, expected), sprintf('layer 2 to 3, threshold %g: vanishes, appears or changes value', thr));
  close(f);
end
f = plot_fused_graphs(Theta, 'Visible', false, 'Changes', false);
T.ok(isempty(findobj(f, 'Tag', 'change1')) && ~isempty(tagged(f, 'layer3')), ...
     '''Changes'', false: no row of changes');
close(f);
f = plot_fused_graphs(Theta(:, :, 1) ~= 0, 'Visible', false);
T.ok(isempty(findobj(f, 'Tag', 'change1')) && isequal(size(image_data(tagged(f, 'layer1'))), [5, 5, 3]), ...
     'one logical layer: one panel, no changes');
close all;
end

function graphUnordered(T)
% 'Fusion', 'all': one change panel per layer, against all the others.
% In small_stack no pair is an edge in every layer: (2,1) is not in layer
% 3, (4,3) only in layer 1, (5,4) not in layer 1.
Theta = small_stack();
p = 5;
f = plot_fused_graphs(Theta, 'Visible', false, 'Fusion', 'all');
key = key_colours(tagged(f, 'key2'));
both = @(i, j) [sub2ind([p p], i, j), sub2ind([p p], j, i)];
marked = {
  % layer, pairs not in every layer, pairs only in other layers
  1, [2, 1; 4, 3], [5, 4]
  2, [2, 1; 5, 4], [4, 3]
  3, [5, 4], [2, 1; 4, 3]
};
for c = 1:size(marked, 1)
  [k, notEvery, elsewhere] = marked{c, :};
  expected = repmat({'none'}, p, p);
  for r = 1:size(notEvery, 1)
    expected(both(notEvery(r, 1), notEvery(r, 2))) = {'not in every layer'};
  end
  for r = 1:size(elsewhere, 1)
    expected(both(elsewhere(r, 1), elsewhere(r, 2))) = {'only in other layers'};
  end
  got = classify(image_data(tagged(f, sprintf('change%d', k))), key);
  T.ok(isequal(got, expected), sprintf('''all'', layer %d against the others', k));
end
heading = strjoin(cellstr(get(get(tagged(f, 'change2'), 'Title'), 'String')), ' ');
T.ok(~isempty(strfind(heading, 'layer 2 against the other layers')), ...
     '''all'': the panel title says what it compares');
close(f);
end

function graphTiles(T)
% p = 1000 in panels of 400 pixels: tiles of 3 x 3 entries. A lone edge
% must stay visible; a tile of two false and one found entries takes the
% false colour, paler than a full tile.
p = 1000;
Theta = speye(p);
Truth = speye(p);
Theta(500, 7) = 1;            % a lone edge, tile (167, 3)
Truth(500, 7) = 1;
Theta(31, 61) = 1;            % tile (11, 21): two false, one found
Theta(32, 62) = 1;
Theta(33, 63) = 1;
Truth(33, 63) = 1;
f = plot_fused_graphs(full(Theta), 'Truth', full(Truth), 'Visible', false, 'Changes', false);
rgb = image_data(tagged(f, 'layer1'));
key = key_colours(tagged(f, 'key1'));
T.ok(isequal(size(rgb), [334, 334, 3]), 'p = 1000: 334 tiles a side');
ink = 1 - rgb;
marked = any(ink > 0, 3);
expectedMarks = false(334);
expectedMarks(sub2ind([334 334], [167, 3, 11, 21], [3, 167, 21, 11])) = true;
T.ok(isequal(marked, expectedMarks), 'p = 1000: exactly the tiles holding an edge are coloured');
lone = squeeze(ink(167, 3, :)).';
mixed = squeeze(ink(11, 21, :)).';
found = 1 - colour_of(key, 'found (true and estimated)');
wrong = 1 - colour_of(key, 'false (estimated only)');
loneShade = max(lone) / max(found);
mixedShade = max(mixed) / max(wrong);
T.ok(parallel(lone, found) && loneShade < 1 && loneShade > 0.3, ...
     'a lone edge in a tile: the found colour, paler but visible');
T.ok(parallel(mixed, wrong) && mixedShade > loneShade && mixedShade < 1, ...
     'two false and one found entry: the false colour, stronger than a lone edge');
T.ok(isequal(get(tagged(f, 'layer1'), 'XLim'), [0.5, 1002.5]), 'axes in variable indices');
% 1.2 pixels per tile: each marked tile also gets a marker at its centre,
% in its kind's colour (tile t of 3 entries is centred on entry 3*t - 1).
ax = tagged(f, 'layer1');
found = findobj(ax, 'Tag', 'marks1');
wrong = findobj(ax, 'Tag', 'marks2');
T.ok(numel(found) == 1 && isequal(sortrows([get(found, 'YData')(:), get(found, 'XData')(:)]), ...
                                  [3 * 3 - 1, 3 * 167 - 1; 3 * 167 - 1, 3 * 3 - 1]) && ...
     isequal(get(found, 'MarkerFaceColor'), colour_of(key, 'found (true and estimated)')), ...
     'small tiles: the found edge marked at its tile, in the found colour');
T.ok(numel(wrong) == 1 && isequal(sortrows([get(wrong, 'YData')(:), get(wrong, 'XData')(:)]), ...
                                  [3 * 11 - 1, 3 * 21 - 1; 3 * 21 - 1, 3 * 11 - 1]) && ...
     isempty(findobj(ax, 'Tag', 'marks3')), 'small tiles: the mixed tile marked as false, no missed');
close(f);
f = plot_fused_graphs(full(Theta(1:100, 1:100)), 'Visible', false, 'Changes', false);
T.ok(isempty(findobj(f, 'Tag', 'marks1')), '4 pixels per entry: the image alone');
close(f);
end

function graphLabels(T)
names = {'alpha', 'beta', 'gamma', 'delta', 'eps'};
f = plot_fused_graphs(repmat(eye(5), [1, 1, 2]), 'Names', names, 'LayerNames', {'B1', 'B2'}, ...
                      'Visible', false);
T.ok(isequal(row_names(tagged(f, 'layer1')), names), 'names label the rows');
T.ok(strncmp(get(get(tagged(f, 'layer2'), 'Title'), 'String'), 'B2: 0 edges', 11), ...
     'layer names in the titles');
T.ok(~isempty(strfind(get(get(tagged(f, 'change1'), 'Title'), 'String'), 'B1 to B2')), ...
     'change panels name both layers');
close(f);
f = plot_fused_graphs(eye(5), 'Names', names, 'MaxNames', 4, 'Visible', false);
T.ok(isequal(get(tagged(f, 'layer1'), 'YTick'), 1:5), 'p above MaxNames: index ticks');
close(f);
end

function graphErrors(T, work)
A = repmat(eye(4), [1, 1, 2]);
cases = {
  'badTheta', {{1, 'ab'}}, 'a cell holding text'
  'badTheta', {{eye(2), eye(3)}}, 'a cell of layers of two sizes'
  'badTheta', {struct('edges', 1)}, 'a struct that is not a fit'
  'badTheta', {A + 1i}, 'complex values'
  'badTheta', {ones(3, 4)}, 'layers that are not square'
  'badTheta', {zeros(0, 0, 2)}, 'p = 0'
  'badTheta', {[1 NaN; NaN 1]}, 'NaN'
  'badTheta', {ones(2, 2, 2, 2)}, 'four dimensions'
  'badOption', {A, 'Color', 'r'}, 'an unknown option'
  'badOption', {A, 'File'}, 'an option without value'
  'badOption', {A, 3, 4}, 'an option name that is not text'
  'badValue', {A, 'Threshold', -1}, 'a negative threshold'
  'badValue', {A, 'Visible', 'yes'}, 'Visible as text'
  'badValue', {A, 'PanelSize', 10}, 'a panel of 10 pixels'
  'badValue', {A, 'Names', {1, 2, 3, 4}}, 'names that are not text'
  'badValue', {A, 'Truth', {A}}, 'a truth that is not an array'
  'badValue', {A, 'File', 7}, 'a file name that is a number'
  'sizeMismatch', {A, 'Truth', A(:, :, 1)}, 'a truth of one layer for two'
  'sizeMismatch', {A, 'Names', {'a', 'b', 'c'}}, 'three names for four variables'
  'sizeMismatch', {A, 'LayerNames', {'a'}}, 'one layer name for two layers'
  'cannotWrite', {A, 'File', fullfile(work, 'no-such-folder', 'g.png')}, 'a missing folder'
};
before = numel(findall(0, 'Type', 'figure'));
for c = 1:size(cases, 1)
  [mnemonic, args, what] = cases{c, :};
  T.error(['plot_fused_graphs:' mnemonic], @() plot_fused_graphs(args{:}), what);
end
T.ok(numel(findall(0, 'Type', 'figure')) == before, 'a rejected call leaves no figure open');
end

function graphFile(T, work)
% What a user gets on disk; with no output the figure is closed.
[Theta, Truth] = small_stack();
before = numel(findall(0, 'Type', 'figure'));
graphs = fullfile(work, 'graphs.png');
plot_fused_graphs(Theta, 'Truth', Truth, 'File', graphs, 'Title', 'a_b test');
T.ok(is_png(graphs), 'writes a PNG');
T.ok(numel(findall(0, 'Type', 'figure')) == before, 'no output asked: the figure is closed');
h = plot_fused_graphs(Theta, 'File', graphs);
T.ok(ishandle(h) && strcmp(get(h, 'Visible'), 'off'), 'with an output: the figure, not shown');
close(h);
end

function names = row_names(ax)
% The row labels of a panel, top row first.
h = findobj(ax, 'Type', 'text', 'Tag', 'name');
y = cellfun(@(q) q(2), get(h, 'Position'));
[~, order] = sort(y);
names = get(h(order), 'String').';
end

function ax = tagged(f, tag)
ax = findobj(f, 'Type', 'axes', 'Tag', tag);
end

function rgb = image_data(ax)
rgb = get(findobj(ax, 'Type', 'image'), 'CData');
end

function key = key_colours(ax)
% Rows {label, colour}: each key entry's text and the colour of the patch beside it.
patches = findobj(ax, 'Type', 'patch');
labels = findobj(ax, 'Type', 'text');
key = cell(numel(patches), 2);
for i = 1:numel(patches)
  y = mean(get(patches(i), 'YData'));
  for j = 1:numel(labels)
    pos = get(labels(j), 'Position');
    if abs(pos(2) - y) < 1
      key(i, :) = {get(labels(j), 'String'), get(patches(i), 'FaceColor')};
    end
  end
end
end

function c = colour_of(key, label)
c = key{strcmp(key(:, 1), label), 2};
end

function names = classify(rgb, key)
% The key label whose colour each entry has; 'none' for white.
[p, q, ~] = size(rgb);
names = repmat({'unknown'}, p, q);
for i = 1:p
  for j = 1:q
    c = reshape(rgb(i, j, :), 1, 3);
    if isequal(c, [1 1 1])
      names{i, j} = 'none';
    end
    for l = 1:size(key, 1)
      if isequal(c, key{l, 2})
        names{i, j} = key{l, 1};
      end
    end
  end
end
end

function yes = parallel(a, b)
yes = max(a) > 0 && max(abs(a / max(a) - b / max(b))) < 1e-12;
end

function graphForms(T)
% A fit, the sparse form of Theta, a sparse matrix, the true changes in
% the change row, and many layers in a grid.
[Theta, Truth] = small_stack();
fit = struct('Theta', Theta, 'variableNames', {{'a', 'b', 'c', 'd', 'e'}});
f = plot_fused_graphs(fit, 'Visible', false);
T.ok(isequal(row_names(tagged(f, 'layer1')), fit.variableNames), ...
     'a fit: its variableNames label the rows');
g = plot_fused_graphs(Theta, 'Visible', false);
T.ok(isequal(image_data(tagged(f, 'change2')), image_data(tagged(g, 'change2'))), ...
     'a fit draws what its Theta draws');
close(f); close(g);
layers = arrayfun(@(k) sparse(Theta(:, :, k)), 1:3, 'UniformOutput', false);
f = plot_fused_graphs(layers, 'Visible', false);
g = plot_fused_graphs(Theta, 'Visible', false);
T.ok(isequal(image_data(tagged(f, 'layer1')), image_data(tagged(g, 'layer1'))) && ...
     isequal(image_data(tagged(f, 'change1')), image_data(tagged(g, 'change1'))), ...
     'the sparse form (a cell of layers) draws as the stack');
close(f); close(g);
f = plot_fused_graphs(sparse(eye(4)), 'Visible', false);
T.ok(~isempty(strfind(get(get(tagged(f, 'layer1'), 'Title'), 'String'), '0 edges')), ...
     'a sparse matrix is one layer');
close(f);
% True changes: layer 1 to 2 of the estimate loses (4,3) and gains (5,4);
% the truth loses (1,2) and (1,5), so (4,3), (5,4) are false, (1,2), (1,5) missed.
f = plot_fused_graphs(Theta, 'Truth', Truth, 'Visible', false);
key = key_colours(tagged(f, 'key2'));
got = classify(image_data(tagged(f, 'change1')), key);
p = 5;
expected = repmat({'none'}, p, p);
expected([sub2ind([p p], 4, 3), sub2ind([p p], 3, 4), sub2ind([p p], 5, 4), sub2ind([p p], 4, 5)]) = ...
  {'false change (estimated only)'};
expected([sub2ind([p p], 5, 1), sub2ind([p p], 1, 5)]) = {'missed change (true only)'};
expected([2, 6]) = {'missed change (true only)'};
T.ok(isequal(got, expected), 'with Truth the change row marks false and missed changes');
T.ok(~isempty(strfind(get(get(tagged(f, 'change1'), 'Title'), 'String'), '0 found, 2 false, 2 missed')), ...
     'and its title counts them');
close(f);
Many = repmat(eye(6), [1, 1, 15]);
Many(2, 1, 8) = 0.4;
f = plot_fused_graphs(Many, 'Visible', false, 'PanelSize', 100);
pos = @(tag) get(tagged(f, tag), 'Position');
T.ok(abs(pos('layer6')(1) - pos('layer1')(1)) < 1e-9 && pos('layer6')(2) < pos('layer1')(2) && ...
     abs(pos('change1')(1) - pos('layer1')(1)) < 1e-9 && pos('change1')(2) < pos('layer15')(2) && ...
     pos('layer5')(1) + pos('layer5')(3) < pos('key1')(1), ...
     'K = 15: five panels a row, the changes below the layers');
heading = get(get(tagged(f, 'change7'), 'Title'), 'String');
T.ok(isequal(heading(:).', {'layer 7 to', 'layer 8:', '1 appear,', '0 vanish,', '0 change value,', '0 stay'}), ...
     'narrow panels: each change title on lines of its own, broken between the items');
close(f);
end
