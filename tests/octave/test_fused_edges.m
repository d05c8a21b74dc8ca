function test_fused_edges(moduleDir, sourceDir, binaryDir)
% What a scientist takes away from a fit: the names it keeps, partial
% correlations and covariances (dense and sparse forms) against literal
% formulas, the edge list with its statuses on a stack made by hand, and
% the CSV and GraphML files read back by Python's own csv and XML parsers.
T = harness();
addpath(fullfile(sourceDir, 'toolbox'));
addpath(fullfile(sourceDir, 'toolbox', 'private'));   % layer_changes, path_report
addpath(moduleDir);

%% Names kept by the fit and the path
X = seeded_layers(12, [60 70 80], 41, 6);
names = arrayfun(@(i) sprintf('g%02d', i), 1:12, 'UniformOutput', false);
stages = {'early', 'mid', 'late'};
fit = fused_precision(X, 20, 2, 'VariableNames', names, 'LayerNames', stages);
T.ok(isequal(fit.variableNames, names) && isequal(fit.layerNames, stages), 'the fit keeps the names given');
T.ok(isequal(fit.missing, [0 0 0]), 'no missing values counted in complete data');
plain = fused_precision(X, 20, 2);
T.ok(isequal(plain.variableNames, arrayfun(@(i) sprintf('V%d', i), 1:12, 'UniformOutput', false)) && ...
     isequal(plain.layerNames, {'layer 1', 'layer 2', 'layer 3'}), 'default names V1.. and layer 1..');
T.bits(plain.Theta, fit.Theta, 'names change no number');
T.ok(isequal(fused_precision(X, 20, 2, 'VariableNames', names.').variableNames, names), ...
     'a column of names is kept as a row');
path = fused_precision_path(X, [40 20], [2 0], 'VariableNames', names, 'LayerNames', stages, 'KeepAll', true);
T.ok(isequal(path.fit.variableNames, names) && isequal(path.fit.layerNames, stages) && ...
     all(cellfun(@(f) isequal(f.variableNames, names) && isequal(f.layerNames, stages), path.fits(:))), ...
     'the path''s chosen fit and every kept fit carry the names');
bad = {
  'fewer names',     {'VariableNames', names(1:11)}
  'a repeated name', {'VariableNames', [names(1:11), {'g03'}]}
  'an empty name',   {'VariableNames', [names(1:11), {''}]}
  'numbers',         {'VariableNames', num2cell(1:12)}
  'text, not a cell', {'VariableNames', 'g01'}
  'two layer names', {'LayerNames', {'a', 'b'}}
};
for r = 1:size(bad, 1)
  T.error('fused_precision:badNames', @() fused_precision(X, 20, 2, bad{r, 2}{:}), ['fused_precision: ' bad{r, 1}]);
end
T.error('fused_precision_path:badNames', @() fused_precision_path(X, 20, 2, bad{1, 2}{:}), ...
        'fused_precision_path: fewer names');

%% Partial correlations against the literal formula, in both forms
Theta = fit.Theta;
[p, ~, K] = size(Theta);
literal = zeros(p, p, K);
for k = 1:K
  for i = 1:p
    for j = 1:p
      if Theta(i, j, k) ~= 0     % +0, not -0, where Theta has a zero
        literal(i, j, k) = -Theta(i, j, k) / sqrt(Theta(i, i, k) * Theta(j, j, k));
      end
    end
    literal(i, i, k) = 1;
  end
end
P = fused_partial_correlation(fit);
T.bits(P, literal, 'partial correlations: -Theta_ij/sqrt(Theta_ii*Theta_jj), ones on the diagonal');
sparseFit = fit;
sparseFit.Theta = arrayfun(@(k) sparse(Theta(:, :, k)), 1:K, 'UniformOutput', false);
Ps = fused_partial_correlation(sparseFit);
T.ok(iscell(Ps) && isequal(size(Ps), [1 K]) && all(cellfun(@issparse, Ps)) && ...
     all(arrayfun(@(k) nnz(Ps{k}) == nnz(Theta(:, :, k)), 1:K)), ...
     'sparse form in, sparse layers out with the zeros of Theta');
T.bits(fused_stack(Ps), literal, 'sparse form: the same values');
T.bits(fused_partial_correlation(Theta), literal, 'Theta alone is accepted');
standardized = fused_precision(X, 20, 2, 'Standardize', true);
Pd = fused_partial_correlation(standardized);
scaled = standardized;
scaled.Theta = bsxfun(@rdivide, bsxfun(@rdivide, standardized.Theta, permute(standardized.scale, [1 3 2])), ...
                      permute(standardized.scale, [3 1 2]));
T.ok(max(abs(Pd(:) - reshape(fused_partial_correlation(scaled), [], 1))) <= 1e-14, ...
     'partial correlations do not depend on the variables'' scale');

%% Covariances: the inverse of each layer, block by block
W = fused_covariance(fit);
worst = 0;
for k = 1:K
  worst = max(worst, norm(W(:, :, k) - inv(Theta(:, :, k)), 'fro') / norm(inv(Theta(:, :, k)), 'fro'));
end
T.ok(worst <= 1e-12, sprintf('covariance = inv(Theta_k) (relative difference %.1e)', worst));
between = bsxfun(@ne, fit.blocks(:), fit.blocks(:).');
T.ok(max(fit.blocks) > 1 && all(all(all(W(repmat(between, [1 1 K])) == 0))), ...
     sprintf('exact zeros between the %d blocks', max(fit.blocks)));
T.ok(all(arrayfun(@(k) isequal(W(:, :, k), W(:, :, k).'), 1:K)), 'each layer exactly symmetric');
Ws = fused_covariance(sparseFit);
T.ok(iscell(Ws) && all(cellfun(@issparse, Ws)), 'sparse form in, sparse layers out');
T.bits(fused_stack(Ws), W, 'sparse form: the same covariances');
T.bits(fused_covariance(fit, 'Layers', [3 1]), W(:, :, [3 1]), 'Layers picks layers in the order given');
merged = fit;
merged.blocks = 1:p;            % wrong blocks: Theta has edges between them
T.bits(fused_covariance(merged), W, 'blocks that split an edge are replaced by the edges'' components');
Wd = fused_covariance(standardized, 'Scale', 'data');
S = sample_covariances(X);
dataScale = 0;
for k = 1:K
  dataScale = max(dataScale, norm(Wd(:, :, k) - inv(scaled.Theta(:, :, k)), 'fro') / norm(Wd(:, :, k), 'fro'));
end
T.ok(dataScale <= 1e-12, sprintf('Scale ''data'' is the inverse of Theta on the data''s scale (%.1e)', dataScale));
T.ok(max(abs(diag(Wd(:, :, 1)) ./ diag(S(:, :, 1)) - 1)) <= 1e-6, ...
     'on the data''s scale the diagonal is the sample variance (unpenalised diagonal)');
notPD = Theta;
notPD(:, :, 2) = -notPD(:, :, 2);
errs = {
  'fused_covariance:badOption',           @() fused_covariance(fit, 'Layers', 4),     'a layer beyond K'
  'fused_covariance:badOption',           @() fused_covariance(fit, 'Layers', []),    'no layer'
  'fused_covariance:badOption',           @() fused_covariance(fit, 'Scale', 'log'),  'an unknown scale'
  'fused_covariance:badOption',           @() fused_covariance(Theta, 'Scale', 'data'), 'Scale data without a fit'
  'fused_covariance:notPositiveDefinite', @() fused_covariance(notPD),                'a negative layer'
};
% (Malformed fits through every reader: test_exports.)
for r = 1:size(errs, 1)
  T.error(errs{r, 1}, errs{r, 2}, errs{r, 3});
end

%% The edge list on a stack made by hand: every status once, by the penalty's words
H = repmat(eye(5) * 2, [1 1 3]);
set = @(H, i, j, v) assign(H, i, j, v);
H = set(H, 1, 2, [0.3 0.3 0.3]);      % shared
H = set(H, 1, 3, [0.2 0.25 -0.1]);    % changes value twice
H = set(H, 2, 4, [0 0.4 0.4]);        % appears at mid
H = set(H, 2, 5, [0 0.2 0.3]);        % appears, then changes value
H = set(H, 3, 5, [-0.5 0 0]);         % vanishes at mid
H = set(H, 4, 5, [0.1 0 0.1]);        % vanishes, appears again
handNames = {'a,1', 'b"2', 'x<&>y', 'd', 'e'};
hand = struct('Theta', H, 'variableNames', {handNames}, 'layerNames', {stages}, 'lambda1', 1.5, 'lambda2', 0.25);
E = fused_edges(hand);
% i, j, values, layers, the chain's kinds of change from early to mid and
% from mid to late (1 appears, 2 vanishes, 3 changes value); then per
% Fusion ('chain', 'all', 'group') the status and the number of changes
% (consecutive layers for the chain, every pair of layers otherwise;
% 'group' counts only edges that appear or vanish).
expected = {
  1, 2, [0.3 0.3 0.3],   3, [0 0], 'shared', 0,                                'shared', 0,                              'in every layer', 0
  1, 3, [0.2 0.25 -0.1], 3, [3 3], 'changes value at mid, late', 2,            'values differ', 3,                       'in every layer', 0
  2, 4, [0 0.4 0.4],     2, [1 0], 'appears at mid', 1,                        'only in mid, late', 2,                   'only in mid, late', 2
  2, 5, [0 0.2 0.3],     2, [1 3], 'appears at mid; changes value at late', 2, 'only in mid, late; values differ', 3,    'only in mid, late', 2
  3, 5, [-0.5 0 0],      1, [2 0], 'vanishes at mid', 1,                       'only in early', 2,                       'only in early', 2
  4, 5, [0.1 0 0.1],     2, [2 1], 'vanishes at mid; appears at late', 2,      'only in early, late', 2,                 'only in early, late', 2
};
T.ok(isstruct(E) && isequal(size(E), [6 1]), 'Octave: a 6-by-1 struct array, one element per edge');
rowsOk = numel(E) == 6;
for r = 1:min(6, numel(E))
  [i, j, v, n, kinds, status, changes] = expected{r, 1:7};
  pc = -v ./ sqrt(squeeze(H(i, i, :) .* H(j, j, :))).';
  pc(v == 0) = 0;
  rowsOk = rowsOk && E(r).i == i && E(r).j == j && strcmp(E(r).source, handNames{i}) && ...
           strcmp(E(r).target, handNames{j}) && isequal(E(r).value, v) && ...
           isequal(E(r).partialCorrelation, pc) && E(r).layers == n && isequal(E(r).changeKind, kinds) && ...
           strcmp(E(r).status, status) && E(r).changes == changes;
end
T.ok(rowsOk, 'rows by i then j: names, values, partial correlations, layer counts, kinds of change, statuses');
fusions = {'chain', 'all', 'group'};
for f = 2:3
  other = hand;
  other.options = struct('Fusion', fusions{f});
  Eo = fused_edges(other);
  T.ok(isequal({Eo.status}.', expected(:, 4 + 2 * f)) && isequal([Eo.changes].', [expected{:, 5 + 2 * f}].'), ...
       sprintf('''Fusion'', ''%s'': the statuses and changes of that penalty', fusions{f}));
end

%% One count everywhere: edge list, report and layer_changes on the same stack
% Per penalty: the layer pairs compared and the changes between each, counted by hand above.
counts = {
  'chain', [1 2; 2 3].',          [5 3],    1
  'all',   [1 2; 1 3; 2 3].',     [5 4 3],  1
  'group', [1 2; 1 3; 2 3].',     [4 3 1],  2
};
grid = struct('lambda1', [2 1.5 1], 'lambda2', [0.5 0.25 0], 'lambda1Max', 3, 'lambda2Fuse', 1);
reportOpts = struct('Permutations', 0, 'Standardize', false, 'Seed', 1);
for c = 1:size(counts, 1)
  [fusion, pairs, perPair, shared] = counts{c, :};
  other = hand;
  other.options = struct('Fusion', fusion);
  Eo = fused_edges(other);
  C = layer_changes(H, pairs);
  byRule = C.count;
  if strcmp(fusion, 'group')
    byRule = cellfun(@numel, C.appear) + cellfun(@numel, C.vanish);
  end
  report = path_report(other, [2 2], grid, 'ebic', [], reportOpts, false, 0);
  T.ok(isequal(report.layerPairs, pairs) && isequal(report.changes, perPair) && isequal(byRule, perPair) && ...
       sum([Eo.changes]) == sum(perPair) && report.shared == shared, ...
       sprintf('%s: report, edge list and layer_changes count %s changes per layer pair', fusion, mat2str(perPair)));
  if strcmp(fusion, 'all')
    text = strjoin(report.summary, char(10));
    T.ok(~isempty(strfind(text, '12 differences between any two layers, in 5 edges')) && ...
         ~isempty(strfind(text, '5 between early and mid, 4 between early and late, 3 between mid and late')), ...
         ['''all'': differences between any two layers, not consecutive ones: ' text]);
  end
end
report = path_report(hand, [2 3], grid, 'ebic', [], reportOpts, false, 0);
text = strjoin(report.summary, char(10));
% The largest change of partial correlation (-Theta_ij/2 here) first.
named = ['x<&>y - e vanishes at mid; b"2 - d appears at mid; a,1 - x<&>y changes value at mid, late; ' ...
         'b"2 - e appears at mid; changes value at late; d - e vanishes at mid; appears at late.'];
T.ok(~isempty(strfind(text, '8 changes between consecutive layers, in 5 edges (appear: 3, vanish: 2, change value: 3)')) && ...
     ~isempty(strfind(text, '5 from early to mid, 3 from mid to late')) && ~isempty(strfind(text, named)) && ...
     isempty(strfind(text, 'more')), ['the report names the layers and every changed edge, the largest first: ' text]);
T.ok(~isempty(strfind(text, 'lambda2 = 0, the smallest there is')) && isempty(strfind(text, 'beyond')), ...
     'a choice at lambda2 = 0 is not told to look beyond the grid');
groupFit = hand;
groupFit.options = struct('Fusion', 'group');
text = strjoin(getfield(path_report(groupFit, [2 2], grid, 'ebic', [], reportOpts, false, 0), 'summary'), char(10));
T.ok(~isempty(strfind(text, '2 of the 6 edges are in every layer (the group penalty shares which edges exist')) && ...
     ~isempty(strfind(text, '4 of the 6 edges are in some layers only')) && ...
     ~isempty(strfind(text, '4 between early and mid, 3 between early and late, 1 between mid and late')), ...
     ['''group'': shared support, and the layers that differ in it: ' text]);
many = repmat(2 * eye(12), [1 1 2]);
for v = 1:11
  many = set(many, v, v + 1, [0 -0.05 * v]);   % eleven edges appear, the last the strongest
end
text = strjoin(getfield(path_report(struct('Theta', many), [2 2], grid, 'ebic', [], reportOpts, false, 0), ...
                        'summary'), char(10));
T.ok(~isempty(strfind(text, ['V11 - V12 appears at layer 2; V10 - V11 appears at layer 2; V9 - V10 appears at ' ...
                             'layer 2; V8 - V9 appears at layer 2; V7 - V8 appears at layer 2; and 6 more.'])), ...
     ['a handful named, the strongest first, then how many more: ' text]);

handSparse = hand;
handSparse.Theta = arrayfun(@(k) sparse(H(:, :, k)), 1:3, 'UniformOutput', false);
T.ok(isequal(fused_edges(handSparse), E), 'the sparse form gives the same list');
Ef = fused_edges(fit);
union = any(Theta ~= 0, 3) & triu(true(p), 1);
T.ok(numel(Ef) == nnz(union) && all(arrayfun(@(k) nnz(arrayfun(@(e) e.value(k) ~= 0, Ef)) == fit.edges(k), 1:K)), ...
     sprintf('a fit: %d rows, each layer''s edges counted in its column', numel(Ef)));
T.ok(all(strcmp({Ef.source}, names([Ef.i]))), 'a fit: the names are the VariableNames');
T.ok(isempty(fused_edges(eye(4))) && isstruct(fused_edges(eye(4))), 'no edge: an empty struct array');
if exist('table') == 0 %#ok<EXIST>
  T.error('fused_edges:badOption', @() fused_edges(fit, 'Output', 'table'), 'Output table without tables');
end
T.error('fused_edges:badFit', @() fused_edges(struct('x', 1)), 'a struct that is no fit');

%% The stability of stability selection travels with the path's fit
addpath(fullfile(sourceDir, 'examples'));            % make_layered_data
moved = make_layered_data(24, 3, [150 150 150], 3, 8, 4);
stable = fused_precision_path(moved.X, [], [], 'LayerNames', stages, 'Subsamples', 8, 'NumLambda1', 8, ...
                              'NumLambda2', 6);
Es = fused_edges(stable.fit);
T.ok(isequal(fused_edges(stable), Es) && isfield(Es, 'edgeStability') && isfield(Es, 'changeStability'), ...
     'the path''s fit carries the stability; fused_edges of the path gives the same rows');
stableOk = ~isempty(Es);
for r = 1:numel(Es)
  for k = 1:3
    stableOk = stableOk && Es(r).edgeStability(k) == stable.selection.edgeFrequency{k}(Es(r).j, Es(r).i);
  end
  for k = 1:2
    stableOk = stableOk && Es(r).changeStability(k) == stable.selection.changeFrequency{k}(Es(r).j, Es(r).i);
  end
end
T.ok(stableOk, sprintf('each of %d edges: the share of the half-samples selecting it and its changes', numel(Es)));
total = sum(stable.report.changes);
T.ok(total > 0 && sum([Es.changes]) == total && total == layer_changes(stable.fit.Theta).total, ...
     sprintf('the path''s report and its edge list count the same %d changes', total));
% The strongest change is named first, with the stability of each of its changes.
pc = vertcat(Es.partialCorrelation);
[~, first] = max(max(abs(diff(pc, 1, 2)), [], 2));
v = Es(first).value;
shares = strjoin(arrayfun(@(f) sprintf('%.2f', f), Es(first).changeStability(diff(v) ~= 0), ...
                          'UniformOutput', false), ', ');
line = sprintf('%s - %s %s (%s)', Es(first).source, Es(first).target, Es(first).status, shares);
text = strjoin(stable.report.summary, char(10));
T.ok(~isempty(strfind(text, ['select each of its changes): ' line])), ...
     ['the summary names the strongest change first, with its stability: ' line]);
stableFile = [tempname() '.csv'];
fused_export(stable, stableFile);
rows = read_csv_python(stableFile);
delete(stableFile);
columns = [strcat({'stability '}, stages), strcat({'change stability at '}, stages(2:3))];
exported = ~isempty(rows) && isequal(rows{1}(end - 4:end), columns) && numel(rows) == numel(Es) + 1;
for r = 1:min(numel(Es), numel(rows) - 1)
  exported = exported && isequal(str2double(rows{r + 1}(end - 4:end)), [Es(r).edgeStability, Es(r).changeStability]);
end
T.ok(exported, 'the CSV carries each edge''s stabilities, named by the layers');
ebic = fused_precision_path(X, [40 20], [2 0], 'Criterion', 'ebic');
T.ok(~isfield(ebic.fit, 'stability') && ~isfield(fused_edges(ebic), 'edgeStability'), ...
     'a fit chosen by eBIC has no stability to carry');

%% GraphML read back by Python's XML module (every name and both readers of
%% each format: test_exports)
work = tempname();
mkdir(work);
graphFile = fullfile(work, 'network.graphml');
T.ok(fused_export(hand, graphFile) == 6, 'GraphML: 6 edges written');
G = read_graphml(graphFile);
T.ok(G.ok, ['Python''s XML parser reads the GraphML and its checks pass: ' G.message]);
if G.ok
  T.ok(strcmp(G.edgedefault, 'undirected') && numel(G.nodes) == 5 && numel(G.edges) == 6, ...
       'GraphML: undirected, a node per variable, an edge per row');
  nodeName = containers.Map({G.nodes.id}, arrayfun(@(n) n.data('name'), G.nodes, 'UniformOutput', false));
  T.ok(isequal(values(nodeName, {G.nodes.id}), handNames), 'GraphML: node names unescaped as given');
  graphOk = true;
  for r = 1:min(6, numel(G.edges))
    e = G.edges(r);
    d = e.data;
    graphOk = graphOk && strcmp(nodeName(e.source), E(r).source) && strcmp(nodeName(e.target), E(r).target) && ...
              strcmp(d('status'), E(r).status) && str2double(d('layers with the edge')) == E(r).layers && ...
              str2double(d('changes')) == E(r).changes;
    for k = 1:3
      graphOk = graphOk && str2double(d(['value ' stages{k}])) == E(r).value(k) && ...
                str2double(d(['partial correlation ' stages{k}])) == E(r).partialCorrelation(k) && ...
                strcmp(d(['edge ' stages{k}]), ifelse(E(r).value(k) ~= 0, 'true', 'false'));
    end
  end
  T.ok(graphOk, 'GraphML: each edge''s ends, status and per-layer attributes as in fused_edges');
  degreeOk = true;
  for v = 1:5
    for k = 1:3
      degreeOk = degreeOk && str2double(G.nodes(v).data(['degree ' stages{k}])) == ...
                 nnz(H(v, :, k)) - 1;
    end
  end
  T.ok(degreeOk, 'GraphML: each node''s degree per layer');
  T.ok(str2double(G.graph('lambda1')) == 1.5 && str2double(G.graph('lambda2')) == 0.25 && ...
       strcmp(G.graph('layer count'), '3') && isequal(cellfun(@(k) G.graph(sprintf('layer name %d', k)), ...
       {1, 2, 3}, 'UniformOutput', false), stages), 'GraphML: the graph carries the weights and each layer''s name');
  T.ok(numel(unique({G.keys.name})) == numel(G.keys), 'GraphML: no two keys share a name');
end
badFile = fullfile(work, 'broken.graphml');
fid = fopen(badFile, 'w');
fprintf(fid, '<graphml xmlns="http://graphml.graphdrawing.org/xmlns"><graph edgedefault="undirected"><node id="a"/></graph>');
fclose(fid);
T.ok(~read_graphml(badFile).ok, 'the parser rejects a truncated file (the check can fail)');
G = read_graphml(fullfile(work, 'plain.graphml'));   % missing file
T.ok(~G.ok, 'the parser fails on a missing file');
T.ok(fused_export(fit, fullfile(work, 'fit.graphml')) == numel(Ef) && read_graphml(fullfile(work, 'fit.graphml')).ok, ...
     'a fit exports and reads back');
exportErrors = {
  'fused_export:badFile',     @() fused_export(hand, fullfile(work, 'edges.txt')),  'a .txt file'
  'fused_export:badFile',     @() fused_export(hand, fullfile(work, 'edges')),      'no extension'
  'fused_export:badFile',     @() fused_export(hand, 3),                            'a number as file'
  'fused_export:badFile',     @() fused_export(hand),                               'no file'
  'fused_export:badFile',     @() fused_export(hand, ['a.csv'; 'b.csv']),           'two rows of text'
  'fused_export:cannotWrite', @() fused_export(hand, fullfile(work, 'no', 'e.csv')), 'a missing folder'
  'fused_export:cannotWrite', @() fused_export(hand, fullfile(work, 'folder.csv')),  'a folder of that name'
  'fused_export:badFit',      @() fused_export('x', fullfile(work, 'x.csv')),       'no fit'
};
mkdir(fullfile(work, 'folder.csv'));
for r = 1:size(exportErrors, 1)
  T.error(exportErrors{r, :});
end
T.ok(~exist(fullfile(work, 'edges.txt'), 'file') && ~exist(fullfile(work, 'x.csv'), 'file'), ...
     'a refused export writes no file');
remove_tree(work);
expect_listed_mnemonics(T);
T.finish();
end

function H = assign(H, i, j, v)
H(i, j, :) = reshape(v, 1, 1, []);
H(j, i, :) = reshape(v, 1, 1, []);
end

function v = ifelse(c, a, b)
if c
  v = a;
else
  v = b;
end
end
