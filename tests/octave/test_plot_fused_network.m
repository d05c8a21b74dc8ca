function test_plot_fused_network(moduleDir, sourceDir, binaryDir)
% What a caller of plot_fused_network sees: each edge of each panel drawn
% as the kind of change worked out here by hand, at the width of its
% partial correlation; one layout in every panel and on every call; the
% counts of the titles against layer_changes; the node and edge options;
% the PNG file; and every rejected call by identifier.
addpath(fullfile(sourceDir, 'toolbox'));
addpath(moduleDir);   % after: the built modules before their help files; they say which fusion kinds exist
T = harness();
work = tempname(binaryDir);
mkdir(work);
cleanup = onCleanup(@() remove_tree(work));

networkKinds(T);
unorderedKinds(T);
networkLayout(T);
networkCounts(T, sourceDir);
networkOptions(T);
networkErrors(T, work);
networkFile(T, work);
expect_documented_ids(T, 'plot_fused_network', 'PLOT_FUSED_NETWORK  Draw the network');
T.finish();
end

function fit = chain_fit()
% p = 6, K = 3: a chain 1-2-3-4-5-6 at -0.3 (partial correlation 0.15 on a
% diagonal of 2) and (5,6) at -0.4 (0.2). Layer 2: (1,5) appears at -0.9
% (0.45), (3,4) changes to -0.16 (0.08). Layer 3: (4,5) vanishes, (3,4)
% is back at -0.3, the rest as in layer 2.
p = 6;
A = 2 * eye(p);
for i = 1:p - 1
  A(i, i + 1) = -0.3;
  A(i + 1, i) = -0.3;
end
A(5, 6) = -0.4;
A(6, 5) = -0.4;
B = A;
B([5, 25]) = -0.9;                       % (5,1) and (1,5)
B([sub2ind([p p], 4, 3), sub2ind([p p], 3, 4)]) = -0.16;
C = B;
C([sub2ind([p p], 4, 3), sub2ind([p p], 3, 4)]) = -0.3;
C([sub2ind([p p], 5, 4), sub2ind([p p], 4, 5)]) = 0;
fit = struct('Theta', cat(3, A, B, C), 'variableNames', {{'g1', 'g2', 'g3', 'g4', 'g5', 'g6'}}, ...
             'layerNames', {{'early', 'mid', 'late'}});
end

function k = pair(i, j)
% Linear index i + p*(j-1), i > j, of the pair in a 6-by-6 layer.
k = max(i, j) + 6 * (min(i, j) - 1);
end

function networkKinds(T)
f = plot_fused_network(chain_fit(), 'Visible', false);
chain = [pair(2, 1), pair(3, 2), pair(4, 3), pair(5, 4), pair(6, 5)];
expected = {
  % panel, kind, pairs
  1, 'stays', chain
  1, 'appears', []
  2, 'appears', pair(5, 1)
  2, 'changesValue', pair(4, 3)
  2, 'stays', [pair(2, 1), pair(3, 2), pair(5, 4), pair(6, 5)]
  2, 'vanishes', []
  3, 'vanishes', pair(5, 4)
  3, 'changesValue', pair(4, 3)
  3, 'stays', [pair(2, 1), pair(3, 2), pair(5, 1), pair(6, 5)]
  3, 'appears', []
};
for c = 1:size(expected, 1)
  [k, kind, want] = expected{c, :};
  got = drawn(tagged(f, sprintf('layer%d', k)), kind);
  T.ok(isequal(sort(got(:)), sort(want(:))), sprintf('panel %d: the edges drawn as %s', k, kind));
end
% Widths: 1.4 for a partial correlation in (0.1, 0.2], 3.2 above 0.4, 0.7
% up to 0.1; a change 1.5 times as wide as an edge that stays.
widths = {
  1, 'stays', pair(6, 5), 1.4
  2, 'appears', pair(5, 1), 1.5 * 3.2
  2, 'changesValue', pair(4, 3), 1.5 * 0.7
  3, 'changesValue', pair(4, 3), 1.5 * 1.4
  3, 'vanishes', pair(5, 4), 1.5 * 1.4     % as it was in layer 2
};
for c = 1:size(widths, 1)
  [k, kind, which, want] = widths{c, :};
  h = findobj(tagged(f, sprintf('layer%d', k)), 'Type', 'line', 'Tag', kind);
  h = h(cellfun(@(u) any(u == which), get_cell(h, 'UserData')));
  T.ok(numel(h) == 1 && abs(get(h, 'LineWidth') - want) < 1e-12, ...
       sprintf('panel %d: %s edge %d drawn %g wide', k, kind, which, want));
end
h = findobj(tagged(f, 'layer3'), 'Tag', 'vanishes');
T.ok(all(strcmp(get_cell(h, 'LineStyle'), '--')), 'a vanished edge is dashed');
changedNodes = {zeros(0, 1), [1; 3; 4; 5], [3; 4; 5]};
for k = 1:3
  h = findobj(tagged(f, sprintf('layer%d', k)), 'Tag', 'changedNodes');
  got = sort(vertcat(zeros(0, 1), get_cell(h, 'UserData'){:}));
  T.ok(isequal(got, changedNodes{k}), sprintf('panel %d: the nodes that carry a change', k));
end
names = findobj(tagged(f, 'layer1'), 'Type', 'text', 'Tag', 'name');
T.ok(numel(names) == 6 && all(cellfun(@(s, i) strcmp(s, sprintf('g%d', i)), get_cell(names, 'String'), ...
                                      get_cell(names, 'UserData'))), 'every node named by its variable');
close(f);
end

function unorderedKinds(T)
% Layers without an order: each panel against all the other layers, as the
% report compares every pair of them. In chain_fit, (2,1), (3,2) and (6,5)
% are in every layer with one value, (4,3) in every layer with another
% value in 'mid', (5,1) not in 'early' and (5,4) not in 'late'.
same = [pair(2, 1), pair(3, 2), pair(6, 5)];
expected = {
  % fusion, panel, kind, pairs
  'all', 1, 'stays', same
  'all', 1, 'changesValue', pair(4, 3)
  'all', 1, 'appears', pair(5, 4)
  'all', 1, 'vanishes', pair(5, 1)
  'all', 2, 'appears', [pair(5, 1), pair(5, 4)]
  'all', 2, 'vanishes', []
  'all', 3, 'appears', pair(5, 1)
  'all', 3, 'vanishes', pair(5, 4)
  'group', 1, 'stays', [same, pair(4, 3)]
  'group', 1, 'changesValue', []
  'group', 3, 'appears', pair(5, 1)
  'group', 3, 'vanishes', pair(5, 4)
};
% Every pair of layers: 'all' counts (5,1) and (4,3) early-mid, (5,1) and
% (5,4) early-late, (5,4) and (4,3) mid-late; 'group' not the values.
totals = struct('all', 6, 'group', 4);
for fusion = {'all', 'group'}
  fit = chain_fit();
  fit.options = struct('Fusion', fusion{1});
  f = plot_fused_network(fit, 'Visible', false);
  rows = expected(strcmp(expected(:, 1), fusion{1}), :);
  for c = 1:size(rows, 1)
    [~, k, kind, want] = rows{c, :};
    got = drawn(tagged(f, sprintf('layer%d', k)), kind);
    T.ok(isequal(sort(got(:)), sort(want(:))), sprintf('%s, panel %d: the edges drawn as %s', fusion{1}, k, kind));
  end
  keyText = get_cell(findobj(tagged(f, 'key'), 'Type', 'text'), 'String');
  T.ok(any(strcmp(keyText, sprintf('changes between any two layers: %d', totals.(fusion{1})))), ...
       sprintf('%s: the key totals the changes of every pair of layers', fusion{1}));
  close(f);
  % The same comparison for a Theta alone, by 'Fusion'.
  g = plot_fused_network(fit.Theta, 'Visible', false, 'Fusion', fusion{1});
  T.ok(isequal(sort(drawn(tagged(g, 'layer2'), 'appears')), sort([pair(5, 1); pair(5, 4)])), ...
       sprintf('%s given as an option: the same panels', fusion{1}));
  close(g);
end
end

function networkLayout(T)
% One layout: a node sits at the same place in every panel and on a second
% call; an edge runs between the places of its two nodes.
fit = chain_fit();
f = plot_fused_network(fit, 'Visible', false);
g = plot_fused_network(fit, 'Visible', false);
at = cell(1, 3);
for k = 1:3
  at{k} = node_places(tagged(f, sprintf('layer%d', k)));
end
T.ok(isequal(at{1}, at{2}, at{3}) && all(all(isfinite(at{1}))) && size(unique(at{1}, 'rows'), 1) == 6, ...
     'six distinct places, the same in every panel');
T.ok(isequal(node_places(tagged(g, 'layer2')), at{2}), 'the same places on a second call');
h = findobj(tagged(f, 'layer2'), 'Tag', 'appears');
x = get(h, 'XData')(:);
y = get(h, 'YData')(:);
T.ok(isequal(sortrows([x(1:2), y(1:2)]), sortrows(at{2}([1, 5], :))), ...
     'the edge (1,5) runs between the places of nodes 1 and 5');
close(f); close(g);
h = plot_fused_network(fit, 'Visible', false, 'Seed', 7);
T.ok(~isequal(node_places(tagged(h, 'layer1')), at{1}), 'another seed, another layout');
close(h);
end

function networkCounts(T, sourceDir)
% Titles count every change by layer_changes, also where not all are
% drawn; the key totals them.
addpath(fullfile(sourceDir, 'toolbox', 'private'));
state = rand('state');
rand('state', 11);
p = 30;
layers = cell(1, 4);
A = sprandsym(p, 0.08) .* (rand(p) > 0.3);
for k = 1:4
  A = A - diag(diag(A));
  changes = sprandsym(p, 0.02);
  A = A + changes - A .* (changes ~= 0 & rand(p) > 0.5);   % appear, vanish and change value
  A = (A + A.') / 2;
  layers{k} = A + diag(1 + sum(abs(A), 2));
end
rand('state', state);
C = layer_changes(pair_values(layers, 0));
f = plot_fused_network(layers, 'Visible', false, 'MaxEdges', 5);
for k = 2:4
  heading = strjoin(cellstr(get(get(tagged(f, sprintf('layer%d', k)), 'Title'), 'String')), ' ');
  want = sprintf('%d appear, %d vanish, %d change value', numel(C.appear{k - 1}), ...
                 numel(C.vanish{k - 1}), numel(C.value{k - 1}));
  T.ok(~isempty(strfind(strrep(heading, ', ', ' '), strrep(want, ', ', ' '))), ...
       sprintf('panel %d counts the changes as layer_changes does (%s)', k, want));
end
keyText = get_cell(findobj(tagged(f, 'key'), 'Type', 'text'), 'String');
T.ok(any(strcmp(keyText, sprintf('changes between consecutive layers: %d', C.total))), ...
     'the key totals the changes');
close(f);
end

function networkOptions(T)
fit = chain_fit();
% Nodes with a change: 1, 3, 4, 5; among them (1,5), (3,4), (4,5).
f = plot_fused_network(fit, 'Visible', false, 'Nodes', 'changes');
T.ok(isequal(unique(all_nodes(tagged(f, 'layer2'))), [1, 3, 4, 5]) && ...
     isequal(sort(all_pairs(tagged(f, 'layer2'))), sort([pair(5, 1); pair(4, 3); pair(5, 4)])), ...
     '''Nodes'', ''changes'': the variables with a change and the edges among them');
close(f);
f = plot_fused_network(fit, 'Visible', false, 'MaxEdges', 2);
T.ok(isequal(sort(all_pairs(tagged(f, 'layer2'))), sort([pair(5, 1); pair(6, 5)])) && ...
     isequal(unique(all_nodes(tagged(f, 'layer2'))), [1, 5, 6]), ...
     '''MaxEdges'', 2: the two of the largest partial correlation');
close(f);
lonely = fit;
lonely.Theta(7, 7, :) = 1;
lonely.variableNames{7} = 'g7';
f = plot_fused_network(lonely, 'Visible', false, 'Nodes', 'all');
T.ok(isequal(unique(all_nodes(tagged(f, 'layer1'))), 1:7), '''Nodes'', ''all'': a variable without edges too');
close(f);
f = plot_fused_network(lonely, 'Visible', false);
T.ok(isequal(unique(all_nodes(tagged(f, 'layer1'))), 1:6), 'by default a variable without edges is left out');
close(f);
% Beyond 150 variables with an edge only those with a change, by default.
chain = spdiags(repmat([-0.3, 2, -0.3], 200, 1), -1:1, 200, 200);
later = chain;
later(100, 150) = -0.2;
later(150, 100) = -0.2;
f = plot_fused_network({chain, later}, 'Visible', false);
T.ok(isequal(unique(all_nodes(tagged(f, 'layer2'))), [100, 150]), ...
     'p = 200: by default the nodes with a change, the edges among them');
close(f);
f = plot_fused_network(fit, 'Visible', false, 'MaxNames', 2);
names = findobj(tagged(f, 'layer1'), 'Type', 'text', 'Tag', 'name');
T.ok(isequal(sort(cell2mat(get_cell(names, 'UserData'))), [4; 5]), ...
     '''MaxNames'', 2: the two nodes with the most changes named');
close(f);
% A path gives its fit; logical layers have one width; K = 7 wraps.
f = plot_fused_network(struct('fit', fit, 'lambda1Max', 1), 'Visible', false);
T.ok(strncmp(cellstr(get(get(tagged(f, 'layer2'), 'Title'), 'String')){1}, 'mid', 3), 'a path: its fit, its layer names');
close(f);
f = plot_fused_network(fit.Theta ~= 0, 'Visible', false);
widths = cell2mat(get_cell(findobj(f, 'Type', 'line', 'Tag', 'stays'), 'LineWidth'));
T.ok(~isempty(widths) && all(widths == widths(1)), 'logical layers: one width');
close(f);
f = plot_fused_network(repmat(fit.Theta(:, :, 1), [1, 1, 7]), 'Visible', false);
pos = @(tag) get(tagged(f, tag), 'Position');
T.ok(abs(pos('layer5')(1) - pos('layer1')(1)) < 1e-9 && pos('layer5')(2) < pos('layer1')(2) && ...
     pos('layer4')(1) > pos('layer3')(1), 'K = 7: rows of four panels');
close(f);
end

function networkErrors(T, work)
fit = chain_fit();
fake = fullfile(work, 'fake');
mkdir(fake);
for engine = {'neato', 'sfdp'}
  fid = fopen(fullfile(fake, engine{1}), 'w');
  fprintf(fid, '#!/bin/sh\necho "broken layout" >&2\nexit 3\n');
  fclose(fid);
  system(['chmod +x ' fullfile(fake, engine{1})]);
end
cases = {
  'badTheta', {{1, 'ab'}}, 'a cell holding text'
  'badTheta', {struct('edges', 1)}, 'a struct that is not a fit'
  'badTheta', {fit.Theta + 1i}, 'complex values'
  'badTheta', {ones(3, 4)}, 'layers that are not square'
  'badTheta', {[1 NaN; NaN 1]}, 'NaN'
  'badOption', {fit, 'Colour', 'r'}, 'an unknown option'
  'badOption', {fit, 'File'}, 'an option without value'
  'badValue', {fit, 'Nodes', 'some'}, 'Nodes not a choice'
  'badValue', {fit, 'MaxEdges', 0}, 'no edge at all'
  'badValue', {fit, 'MaxNames', -1}, 'a negative MaxNames'
  'badValue', {fit, 'PanelSize', 50}, 'a panel of 50 pixels'
  'badValue', {fit, 'Layout', 'dot'}, 'a layout Graphviz engine not offered'
  'badValue', {fit, 'Seed', 1.5}, 'a seed that is not whole'
  'badValue', {fit, 'Names', {1, 2, 3, 4, 5, 6}}, 'names that are not text'
  'badValue', {fit, 'Threshold', -1}, 'a negative threshold'
  'badValue', {fit, 'File', 7}, 'a file name that is a number'
  'sizeMismatch', {fit, 'Names', {'a', 'b'}}, 'two names for six variables'
  'sizeMismatch', {fit, 'LayerNames', {'a'}}, 'one layer name for three layers'
  'cannotWrite', {fit, 'File', fullfile(work, 'no-such-folder', 'n.png')}, 'a missing folder'
};
before = numel(findall(0, 'Type', 'figure'));
for c = 1:size(cases, 1)
  [mnemonic, args, what] = cases{c, :};
  T.error(['plot_fused_network:' mnemonic], @() plot_fused_network(args{:}), what);
end
path = getenv('PATH');
restore = onCleanup(@() setenv('PATH', path));
setenv('PATH', fullfile(work, 'empty'));
T.error('plot_fused_network:noGraphviz', @() plot_fused_network(fit, 'Visible', false), ...
        'no Graphviz on the PATH');
setenv('PATH', [fake pathsep path]);
T.error('plot_fused_network:layoutFailed', @() plot_fused_network(fit, 'Visible', false), ...
        'a Graphviz that fails');
setenv('PATH', path);
T.ok(numel(findall(0, 'Type', 'figure')) == before, 'a rejected call leaves no figure open');
end

function networkFile(T, work)
before = numel(findall(0, 'Type', 'figure'));
file = fullfile(work, 'network.png');
plot_fused_network(chain_fit(), 'File', file, 'Title', 'chain');
T.ok(is_png(file), 'writes a PNG');
T.ok(numel(findall(0, 'Type', 'figure')) == before, 'no output asked: the figure is closed');
end

function ax = tagged(f, tag)
ax = findobj(f, 'Type', 'axes', 'Tag', tag);
end

function c = get_cell(h, name)
c = get(h, name);
if ~iscell(c)
  c = {c};
end
end

function got = drawn(ax, kind)
h = findobj(ax, 'Type', 'line', 'Tag', kind);
got = vertcat(zeros(0, 1), get_cell(h, 'UserData'){:});
end

function got = all_pairs(ax)
got = [];
for kind = {'stays', 'appears', 'changesValue', 'vanishes'}
  got = [got; drawn(ax, kind{1})]; %#ok<AGROW>
end
end

function nodes = all_nodes(ax)
h = [findobj(ax, 'Tag', 'nodes'); findobj(ax, 'Tag', 'changedNodes')];
nodes = reshape(cell2mat(get_cell(h, 'UserData')), 1, []);
end

function at = node_places(ax)
% Row v: the place of variable v.
h = [findobj(ax, 'Tag', 'nodes'); findobj(ax, 'Tag', 'changedNodes')];
at = nan(6, 2);
for i = 1:numel(h)
  v = get(h(i), 'UserData');
  at(v, :) = [get(h(i), 'XData')(:), get(h(i), 'YData')(:)];
end
end
