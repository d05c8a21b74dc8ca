function test_exports(moduleDir, sourceDir, binaryDir)
% The exports and readers of a fit under hostile input: names of every kind
% through CSV and GraphML, read back exactly by two readers of each format
% (Python's csv module and a byte-level reader written here; Python's XML
% parser and libxml2's xmllint); names XML cannot hold refused by name; a
% write that fails (a file size limit in a child process) leaves the old
% file as it was; and a table of malformed fits through every reader.
T = harness();
addpath(fullfile(sourceDir, 'toolbox'));
addpath(moduleDir);
work = tempname(binaryDir);
mkdir(work);

%% A fit whose every name is hostile
bytes = @(varargin) char([varargin{:}]);
names = {
  'plain'
  'has,comma'
  'quote"inside'
  '""'
  'back\slash\\'
  '<tag a="1">&amp;</tag>'
  'it''s'
  ']]> --> <!--'
  ['M' bytes(195, 188) 'ller']                          % ü
  bytes(229, 159, 186, 229, 155, 160)                   % two CJK characters
  bytes(240, 159, 167, 172)                             % an emoji, four bytes
  ['tab' char(9) 'bed']
  ['line' char(10) 'feed']
  ['carriage' char(13) 'return']
  ['cr' char(13) char(10) 'lf']
  repmat('0123456789', 1, 10)                           % 100 characters
  '  leading and trailing  '
  '=1+2'
}.';
refusedByXml = {
  'a control character', ['bell' char(7)]
  'a Latin-1 byte',      ['caf' char(233)]
  'an overlong form',    ['slash' bytes(192, 175)]
  'an encoded surrogate', bytes(237, 160, 128)
  'U+FFFE',              bytes(239, 191, 190)
  'a cut sequence',      ['cut' bytes(226, 130)]
};
layers = {'stage, "one"', ['B<2>&''' bytes(206, 169)], ['x' char(13) 'y' char(9) 'z']};
csvNames = [names, refusedByXml(:, 2).'];
csvLayers = [layers(1:2), {['late' char(233)]}];
p = numel(csvNames);
K = 3;
H = repmat(2 * eye(p), [1 1 K]);
for v = 1:p - 1
  % Shared, appearing, vanishing and value-changing edges along a chain.
  w = -0.2 * [1, mod(v, 3) ~= 0, 1 + 0.25 * mod(v, 2)];
  H(v, v + 1, :) = reshape(w, 1, 1, K);
  H(v + 1, v, :) = reshape(w, 1, 1, K);
end
fit = struct('Theta', H, 'variableNames', {csvNames}, 'layerNames', {csvLayers}, 'lambda1', 0.5, ...
             'lambda2', 0.125);
E = fused_edges(fit);

%% CSV: every name back byte for byte from both readers
csvFile = fullfile(work, 'hostile.csv');
T.ok(fused_export(fit, csvFile) == numel(E), 'CSV: a row per edge written');
header = [{'source', 'target', 'i', 'j', 'layers', 'status'}, ...
          cellfun(@(L) ['value ' L], csvLayers, 'UniformOutput', false), ...
          cellfun(@(L) ['partial correlation ' L], csvLayers, 'UniformOutput', false), {'changes'}];
[viaPython, message] = read_csv_python(csvFile);
readers = {'Python''s csv module', viaPython; 'the byte-level reader', read_csv_literal(csvFile)};
for r = 1:2
  [who, rows] = readers{r, :};
  T.ok(numel(rows) == numel(E) + 1 && isequal(rows{1}, header), ...
       sprintf('CSV, %s: the header names every layer exactly (%s)', who, message(1:min(end, 200))));
  same = numel(rows) == numel(E) + 1;
  for e = 1:min(numel(E), numel(rows) - 1)
    f = rows{e + 1};
    same = same && numel(f) == numel(header) && strcmp(f{1}, E(e).source) && strcmp(f{2}, E(e).target) && ...
           isequal(str2double(f(3:5)), [E(e).i, E(e).j, E(e).layers]) && strcmp(f{6}, E(e).status) && ...
           isequal(str2double(f(7:end)), [E(e).value, E(e).partialCorrelation, E(e).changes]);
  end
  T.ok(same, sprintf('CSV, %s: every name, status and number back exactly', who));
end
T.ok(isequal(readers{1, 2}, readers{2, 2}), 'CSV: the two readers agree field for field');

%% GraphML: the names XML holds, back exactly from both readers
xmlFit = fit;
xmlFit.variableNames = names;
xmlFit.Theta = H(1:numel(names), 1:numel(names), :);
xmlFit.layerNames = layers;
Ex = fused_edges(xmlFit);
graphFile = fullfile(work, 'hostile.graphml');
T.ok(fused_export(xmlFit, graphFile) == numel(Ex), 'GraphML: an edge per row written');
readers = {'Python''s XML parser', read_graphml(graphFile); 'xmllint', read_graphml_xmllint(graphFile)};
for r = 1:2
  [who, G] = readers{r, :};
  T.ok(G.ok, sprintf('GraphML, %s: well formed (%s)', who, G.message(1:min(end, 200))));
  if ~G.ok
    continue;
  end
  nodeNames = arrayfun(@(n) n.data('name'), G.nodes, 'UniformOutput', false);
  T.ok(isequal(nodeNames, names) && isequal(arrayfun(@(n) n.data('label'), G.nodes, 'UniformOutput', false), names), ...
       sprintf('GraphML, %s: every node''s name and label back exactly', who));
  T.ok(isequal(arrayfun(@(k) G.graph(sprintf('layer name %d', k)), 1:K, 'UniformOutput', false), layers) && ...
       strcmp(G.graph('layer count'), '3') && all(cellfun(@(L) any(strcmp({G.keys.name}, ['value ' L])), layers)), ...
       sprintf('GraphML, %s: each layer''s name an attribute of its own, and in its keys', who));
  byId = containers.Map({G.nodes.id}, nodeNames);
  same = numel(G.edges) == numel(Ex);
  for e = 1:min(numel(Ex), numel(G.edges))
    d = G.edges(e).data;
    same = same && strcmp(byId(G.edges(e).source), Ex(e).source) && strcmp(byId(G.edges(e).target), Ex(e).target) && ...
           strcmp(d('status'), Ex(e).status) && str2double(d('layers with the edge')) == Ex(e).layers && ...
           str2double(d(['value ' layers{3}])) == Ex(e).value(3) && str2double(d('changes')) == Ex(e).changes;
  end
  T.ok(same, sprintf('GraphML, %s: every edge''s ends, status and values', who));
end

%% One layer, with the stability of a selection: no change columns, and
%% both formats still read
one = struct('Theta', H(1:5, 1:5, 1), 'stability', struct('subsamples', 4, ...
             'edgeFrequency', {{sparse(tril(H(1:5, 1:5, 1) ~= 0, -1) * 0.75)}}, 'changeFrequency', {{}}));
fused_export(one, fullfile(work, 'one.csv'));
fused_export(one, fullfile(work, 'one.graphml'));
rows = read_csv_python(fullfile(work, 'one.csv'));
G = read_graphml(fullfile(work, 'one.graphml'));
Gx = read_graphml_xmllint(fullfile(work, 'one.graphml'));
T.ok(numel(rows) == 5 && strcmp(rows{1}{end}, 'stability layer 1') && strcmp(rows{2}{end}, '0.75') && ...
     G.ok && Gx.ok && numel(G.edges) == 4 && strcmp(G.edges(1).data('stability layer 1'), '0.75'), ...
     'one layer with its stability: CSV and GraphML read back');

%% What XML cannot hold is refused by name, and no file changes
before = file_bytes(graphFile);
for r = 1:size(refusedByXml, 1)
  bad = xmlFit;
  bad.variableNames{4} = refusedByXml{r, 2};
  T.error('fused_export:badName', @() fused_export(bad, graphFile), ['GraphML refuses ' refusedByXml{r, 1}]);
end
bad = xmlFit;
bad.layerNames{2} = refusedByXml{1, 2};
T.error('fused_export:badName', @() fused_export(bad, graphFile), 'GraphML refuses a layer name with one');
nul = xmlFit;
nul.variableNames{2} = ['nu' char(0) 'l'];
T.error('fused_export:badName', @() fused_export(nul, graphFile), 'GraphML refuses a NUL in a name');
T.error('fused_export:badName', @() fused_export(nul, csvFile), 'CSV refuses a NUL in a name');
T.ok(isequal(file_bytes(graphFile), before), 'a refused export leaves the file as it was');

%% A file name holding NUL writes nothing
T.error('fused_export:badFile', @() fused_export(xmlFit, fullfile(work, ['cut' char(0) 'off.csv'])), ...
        'a NUL in the file name');
T.ok(~exist(fullfile(work, 'cut'), 'file'), 'and no file named by its prefix');

%% Replacing a file: the new content whole, no temporary file left
fused_export(xmlFit, csvFile);
fused_export(xmlFit, fullfile(work, 'fresh.csv'));
T.ok(isequal(file_bytes(csvFile), file_bytes(fullfile(work, 'fresh.csv'))), ...
     'an export over an old file leaves exactly the new content');
T.ok(isempty(dir(fullfile(work, '.*.tmp'))), 'no temporary file left in the folder');

%% A write that fails half way leaves the old file as it was
% A child Octave with a file size limit (ulimit -f, SIGXFSZ ignored so that
% the write fails instead of killing it), exporting a fit too large for it.
big = p_chain(2000);
old = fullfile(work, 'limited.graphml');
fused_export(xmlFit, old);
before = file_bytes(old);
save('-binary', fullfile(work, 'big.mat'), 'big');
child = fullfile(work, 'limited_export.m');
fid = fopen(child, 'w');
fprintf(fid, 'addpath(''%s'');\naddpath(''%s'');\nload(''%s'');\n', strrep(fullfile(sourceDir, 'toolbox'), '''', ''''''), ...
        strrep(moduleDir, '''', ''''''), strrep(fullfile(work, 'big.mat'), '''', ''''''));
fprintf(fid, ['for f = {''%s'', ''%s''}\n  try\n    fused_export(big, f{1});\n    disp(''written'');\n' ...
              '  catch err\n    disp(err.identifier);\n  end\nend\n'], strrep(old, '''', ''''''), ...
        strrep(fullfile(work, 'new.csv'), '''', ''''''));
fclose(fid);
[status, out] = system(sprintf(['bash -c ''trap "" XFSZ; ulimit -f 16; exec octave-cli --no-gui --norc ' ...
                                '--no-history --quiet "$0"'' "%s" 2>&1'], child));
lines = strsplit(strtrim(out), sprintf('\n'));
T.ok(status == 0 && numel(lines) >= 2 && all(strcmp(lines(end - 1:end), 'fused_export:cannotWrite')), ...
     sprintf('over a file size limit both exports fail with cannotWrite (%s)', strtrim(out)));
T.ok(isequal(file_bytes(old), before), 'the old GraphML file is left byte for byte as it was');
T.ok(~exist(fullfile(work, 'new.csv'), 'file') && isempty(dir(fullfile(work, '.*.tmp'))), ...
     'no new file and no temporary file');
T.ok(fused_export(big, fullfile(work, 'new.csv')) == 1999, 'without the limit the same export is written');

%% Malformed fits through every reader and export
pathOf = @(f) struct('fit', f, 'lambda1Max', 1);
malformed = {
  'layers of different sizes',   {sparse(3, 3), sparse(4, 4)},                     'badFit'
  'no variable',                 zeros(0, 0, 2),                                   'badFit'
  'no layer',                    zeros(3, 3, 0),                                   'badFit'
  'an empty cell',               {},                                               'badFit'
  'NaN',                         NaN(3),                                           'badFit'
  'Inf off the diagonal',        [1 Inf; Inf 1],                                   'badFit'
  'complex',                     complex(eye(2), 1),                               'badFit'
  'not square',                  ones(2, 3),                                       'badFit'
  'a layer not square',          {ones(2, 3)},                                     'badFit'
  'four dimensions',             ones(2, 2, 2, 2),                                 'badFit'
  'integers',                    int32(eye(2)),                                    'badFit'
  'logical',                     true(2),                                          'badFit'
  'text',                        'fit',                                            'badFit'
  'a cell holding text',         {eye(2), 'a'},                                    'badFit'
  'a cell of layers in 2-D',     {eye(2), eye(2); eye(2), eye(2)},                 'badFit'
  'not symmetric',               [2 1; 0 2],                                       'badFit'
  'a struct without Theta',      struct('x', 1),                                   'badFit'
  'two fits',                    struct('Theta', {eye(2), eye(2)}),                'badFit'
  'lambda1 as text',             struct('Theta', eye(2), 'lambda1', 'x'),          'badFit'
  'a stability of another size', struct('Theta', eye(2), 'stability', struct('edgeFrequency', {{1}}, ...
                                        'changeFrequency', {{}})),                 'badFit'
  'a path with a NaN fit',       pathOf(struct('Theta', NaN(2))),                  'badFit'
  'a negative diagonal',         -eye(2),                                          'notPositiveDefinite'
  'a zero diagonal entry',       diag([1 0]),                                      'notPositiveDefinite'
  'too few variable names',      struct('Theta', eye(3), 'variableNames', {{'a', 'b'}}), 'badNames'
  'a repeated variable name',    struct('Theta', eye(3), 'variableNames', {{'a', 'b', 'a'}}), 'badNames'
  'names that are numbers',      struct('Theta', eye(2), 'variableNames', {{1, 2}}), 'badNames'
  'too many layer names',        struct('Theta', eye(2), 'layerNames', {{'a', 'b'}}), 'badNames'
};
written = {fullfile(work, 'malformed.csv'), fullfile(work, 'malformed.graphml')};
readerCalls = {
  'fused_edges',               @(f) fused_edges(f)
  'fused_export',              @(f) fused_export(f, written{1})
  'fused_export',              @(f) fused_export(f, written{2})
  'fused_covariance',          @(f) fused_covariance(f)
  'fused_partial_correlation', @(f) fused_partial_correlation(f)
  'fused_stack',               @(f) fused_stack(f)
};
for m = 1:size(malformed, 1)
  [label, value, mnemonic] = malformed{m, :};
  for c = 1:size(readerCalls, 1)
    [name, call] = readerCalls{c, :};
    T.error([name ':' mnemonic], @() call(value), sprintf('%s: %s', name, label));
  end
end
T.ok(~exist(written{1}, 'file') && ~exist(written{2}, 'file'), 'no malformed fit writes a file');
remove_tree(work);
expect_listed_mnemonics(T);
T.finish();
end

function b = file_bytes(file)
fid = fopen(file, 'r');
b = fread(fid, Inf, 'uint8=>uint8').';
fclose(fid);
end

function fit = p_chain(p)
% A chain of p variables: p - 1 edges, a few hundred bytes each in GraphML.
Theta = 2 * eye(p);
Theta(sub2ind([p p], 1:p - 1, 2:p)) = -0.5;
Theta(sub2ind([p p], 2:p, 1:p - 1)) = -0.5;
fit = struct('Theta', cat(3, Theta, Theta));
end
