function test_leukemia(moduleDir, sourceDir, binaryDir)
% The leukemia study on small exports the test writes itself (never the
% downloaded data): the loader's layers, probe selection, names and errors;
% the R exporter's files read back bit for bit; the demo's report of a
% given path against counts made here pair by pair.
addpath(fullfile(sourceDir, 'toolbox'));
addpath(moduleDir);
addpath(fullfile(sourceDir, 'examples'));
T = harness();
work = tempname(binaryDir);
mkdir(work);
cleanup = onCleanup(@() remove_tree(work));

fx = fixture();
loaderLayers(T, fx, fullfile(work, 'layers'));
loaderErrors(T, fx, work);
exporterRoundTrip(T, sourceDir, fullfile(work, 'from-r'));
demoReport(T, fx, fullfile(work, 'demo'));
T.finish();
end

function fx = fixture()
% Ten probes, twelve patients in shuffled stage order, two of them of
% stages not kept (T2, B). Probe 3 varies most over all patients, but only
% through the dropped ones; probes 6 and 9 agree on the kept patients, so
% their variances are equal and 6 must come first.
fx.stages = {'B3', 'T2', 'B1', 'B2', 'B1', 'B4', 'B2', 'B', 'B3', 'B4', 'B2', 'B1'};
fx.ids = {'p01', 'p02', 'p03', 'p04', 'p05', 'p06', 'p07', 'p08', 'p09', 'p10', 'p11', 'p12'};
nPatients = numel(fx.ids);
fx.probes = arrayfun(@(i) sprintf('%d_at', 1000 + i), 1:10, 'UniformOutput', false);
base = (1:nPatients) / 7;
scale = [1, 2, 0.1, 3, 0.5, 4.5, 0.25, 1.5, 4.5, 0.75];
V = scale(:) * base;
V(:, 1) = V(:, 1) .* (1 + (1:10).' / 10);      % break proportionality a little
dropped = strcmp(fx.stages, 'T2') | strcmp(fx.stages, 'B');
V(3, dropped) = [1e3, -1e3];
V(9, dropped) = V(9, dropped) + 17;               % probe 9 differs from 6 only there
V(6, :) = V(9, :);
V(6, dropped) = V(6, dropped) - 17;
% Bit patterns a text round trip would lose, on probe 2 of kept patients.
V(2, 1) = -0;
V(2, 3) = 2^-1074;
V(2, 5) = 0.1;
fx.values = V;
fx.kept = {'B1', 'B2', 'B3', 'B4'};
end

function loaderLayers(T, fx, dir)
write_export(dir, fx.values, fx.probes, fx.ids, fx.stages);
cases = struct('stages', {{}, {'B4', 'B1'}, {'B2'}}, 'p', {10, 4, 1});
for c = 1:numel(cases)
  stages = cases(c).stages;
  if isempty(stages)
    d = load_leukemia(dir, cases(c).p);
    stages = fx.kept;
  else
    d = load_leukemia(dir, cases(c).p, stages);
  end
  where = sprintf('stages %s, p = %d', strjoin(stages, ','), cases(c).p);
  members = cellfun(@(s) find(strcmp(fx.stages, s)), stages, 'UniformOutput', false);
  kept = [members{:}];
  % Variance over the kept patients, written out: the most variable first,
  % equal values in the order of the file.
  variances = zeros(1, size(fx.values, 1));
  for i = 1:numel(variances)
    x = fx.values(i, kept);
    variances(i) = sum((x - sum(x) / numel(x)) .^ 2) / (numel(x) - 1);
  end
  order = rank_descending(variances);
  chosen = order(1:cases(c).p);

  T.ok(isequal(d.stages, stages), [where ': layers in the order asked for']);
  T.ok(isequal(d.nk, cellfun(@numel, members)), [where ': patients per stage']);
  T.ok(isequal(d.probeIndex, chosen), [where ': the most variable probes, ties in file order']);
  T.ok(isequal(d.probes, fx.probes(chosen)), [where ': the names of the chosen probes']);
  T.ok(max(abs(d.variance - variances(chosen))) <= 1e-12 * max(variances), ...
       [where ': their variances']);
  for k = 1:numel(stages)
    T.bits(d.X{k}, fx.values(chosen, members{k}).', sprintf('%s: X{%d}, bit for bit', where, k));
    T.ok(isequal(d.patients{k}, reshape(fx.ids(members{k}), [], 1)), ...
         sprintf('%s: the ids of stage %s in file order', where, stages{k}));
  end
  T.ok(d.allProbes == 10 && d.allPatients == 12, [where ': the size of the export']);
end
% The fixture is built so that the checks above can fail: probe 3 is the
% most variable over all patients and not over the kept ones, and 6 and 9 tie.
overAll = rank_descending(var(fx.values, 0, 2).');
T.ok(overAll(1) == 3, 'fixture: probe 3 leads over all patients');
d = load_leukemia(dir, 10);
T.ok(d.variance(find(d.probeIndex == 6)) == d.variance(find(d.probeIndex == 9)) && ...
     find(d.probeIndex == 6) + 1 == find(d.probeIndex == 9), 'fixture: probes 6 and 9 tie, 6 first');
end

function order = rank_descending(v)
% Selection by hand: repeatedly the first index of the largest value left.
order = zeros(1, numel(v));
left = true(1, numel(v));
for r = 1:numel(v)
  best = 0;
  for i = 1:numel(v)
    if left(i) && (best == 0 || v(i) > v(best))
      best = i;
    end
  end
  order(r) = best;
  left(best) = false;
end
end

function loaderErrors(T, fx, work)
% Each row: identifier, how to spoil a fresh export, the call, what is wrong.
good = @(dir) load_leukemia(dir, 3);
cases = {
  'missingFile', @(dir) remove_tree(dir), good, 'no export folder'
  'missingFile', @(dir) delete(fullfile(dir, 'header.txt')), good, 'no header'
  'missingFile', @(dir) delete(fullfile(dir, 'probes.txt')), good, 'no probe names'
  'missingFile', @(dir) delete(fullfile(dir, 'patients.txt')), good, 'no patient table'
  'missingFile', @(dir) delete(fullfile(dir, 'expression.f64')), good, 'no values'
  'badHeader', @(dir) edit_header(dir, 1, 'format other 2'), good, 'another format'
  'badHeader', @(dir) edit_header(dir, 4, ''), good, 'no patients line'
  'badHeader', @(dir) edit_header(dir, 3, 'probes 10x'), good, 'a count that is not a number'
  'badHeader', @(dir) edit_header(dir, 3, 'probes 0'), good, 'a count of zero'
  'badHeader', @(dir) edit_header(dir, 5, 'values expression.f64 float32-le probes-by-patients'), ...
      good, 'single precision values'
  'badHeader', @(dir) edit_header(dir, 6, 'probe_names ../probes.txt'), good, 'a file elsewhere'
  'corruptFile', @(dir) spoil_values(dir, -8), good, 'values one short'
  'corruptFile', @(dir) spoil_values(dir, 8), good, 'a value too many'
  'corruptFile', @(dir) spoil_values(dir, NaN), good, 'a NaN value'
  'corruptFile', @(dir) spoil_lines(dir, 'probes.txt', 10, []), good, 'a probe name missing'
  'corruptFile', @(dir) spoil_lines(dir, 'probes.txt', 4, ''), good, 'an empty probe name'
  'corruptFile', @(dir) spoil_lines(dir, 'patients.txt', 2, 'p02 T2'), good, 'a patient line without tab'
  'corruptFile', @(dir) spoil_lines(dir, 'patients.txt', 12, []), good, 'a patient missing'
  'emptyStage', @(dir) [], @(dir) load_leukemia(dir, 3, {'B1', 'T2'}), 'a stage of one patient'
  'emptyStage', @(dir) [], @(dir) load_leukemia(dir, 3, {'B1', 'C9'}), 'a stage without patients'
  'badArgument', @(dir) [], @(dir) load_leukemia(dir, 0), 'p = 0'
  'badArgument', @(dir) [], @(dir) load_leukemia(dir, 11), 'p above the probes'
  'badArgument', @(dir) [], @(dir) load_leukemia(dir, 2.5), 'p not whole'
  'badArgument', @(dir) [], @(dir) load_leukemia(dir, 3, {'B1', 'B1'}), 'a stage twice'
  'badArgument', @(dir) [], @(dir) load_leukemia(dir, 3, {'B1', 2}), 'a stage that is not text'
  'badArgument', @(dir) [], @(dir) load_leukemia(42), 'a folder that is not text'
};
for c = 1:size(cases, 1)
  [mnemonic, spoil, call, what] = cases{c, :};
  dir = fullfile(work, sprintf('error%02d', c));
  write_export(dir, fx.values, fx.probes, fx.ids, fx.stages);
  spoil(dir);
  T.error(['load_leukemia:' mnemonic], @() call(dir), what);
end
expect_documented_ids(T, 'load_leukemia', 'LOAD_LEUKEMIA  Read the exported');
end

function exporterRoundTrip(T, sourceDir, dir)
% R's write_export on a small matrix whose values R and Octave compute
% alike (correctly rounded operations), with bit patterns that only an
% exact binary copy keeps; then the exporter run on a finished folder
% must leave it as it is.
script = fullfile(sourceDir, 'scripts', 'export_leukemia.R');
rCode = sprintf([ ...
  'source("%s"); x <- outer(1:5, 1:4, function(i, j) (i + 10 * j) / 7); ', ...
  'x[1, 1] <- -0; x[2, 1] <- 2^-1074; x[3, 1] <- 1.5 * 2^500; x[4, 2] <- -1/3; ', ...
  'write_export(x, sprintf("%%d_s_at", 1:5), c("a1", "a2", "a3", "a4"), ', ...
  'c("B1", "B2", "B1", "B2"), "%s", "test matrix")'], script, dir);
[status, out] = system(sprintf('Rscript -e ''%s'' 2>&1', rCode));
T.ok(status == 0, ['Rscript writes the small export: ' out]);
if status ~= 0
  return;
end
expected = bsxfun(@plus, (1:5).', 10 * (1:4)) / 7;
expected(1, 1) = -0;
expected(2, 1) = 2^-1074;
expected(3, 1) = 1.5 * 2^500;
expected(4, 2) = -1 / 3;
d = load_leukemia(dir, 5, {'B1', 'B2'});
order = d.probeIndex;
T.bits(d.X{1}, expected(order, [1, 3]).', 'the R export read back: stage B1, bit for bit');
T.bits(d.X{2}, expected(order, [2, 4]).', 'the R export read back: stage B2, bit for bit');
T.ok(isequal(d.probes, arrayfun(@(i) sprintf('%d_s_at', i), order, 'UniformOutput', false)), ...
     'the R export read back: probe names');
T.ok(isequal(d.patients, {{'a1'; 'a3'}, {'a2'; 'a4'}}), 'the R export read back: patient ids');
T.ok(strcmp(d.source, 'test matrix'), 'the R export read back: source line');

before = cellfun(@(f) fileread(fullfile(dir, f)), ...
                 {'header.txt', 'expression.f64', 'probes.txt', 'patients.txt'}, ...
                 'UniformOutput', false);
[status, out] = system(sprintf('Rscript %s %s 2>&1', script, dir));
after = cellfun(@(f) fileread(fullfile(dir, f)), ...
                {'header.txt', 'expression.f64', 'probes.txt', 'patients.txt'}, ...
                'UniformOutput', false);
T.ok(status == 0 && ~isempty(strfind(out, 'already exported')) && isequal(before, after), ...
     ['the exporter leaves a finished export as it is: ' out]);
[status, out] = system(sprintf(['Rscript -e ''source("%s"); write_export(matrix(1, 1, 1), ', ...
                                '"a\\tb", "x", "B1", "%s", "s")'' 2>&1'], script, [dir '-tab']));
T.ok(status ~= 0 && exist(fullfile([dir '-tab'], 'header.txt'), 'file') ~= 2, ...
     ['a probe name with a tab is refused and no header written: ' out]);
end

function demoReport(T, fx, dir)
% A path whose chosen fit is stated here; the report is checked against
% counts made pair by pair.
data = fullfile(dir, 'leukemia');
write_export(data, fx.values, fx.probes, fx.ids, fx.stages);
p = 6;
K = 4;
d = load_leukemia(data, p);
Theta = repmat(4 * eye(p), [1, 1, K]);
edgeList = {[1 2; 1 3; 2 3], [1 2; 1 3; 4 5], [1 2; 4 5; 5 6; 1 6], [1 2; 5 6; 1 6; 2 6]};
strength = {[-1 -2 -1], [-1 -1 -3], [-1 -2 -1 -1], [-1 -1 -1 2]};
for k = 1:K
  for e = 1:size(edgeList{k}, 1)
    i = edgeList{k}(e, 1);
    j = edgeList{k}(e, 2);
    Theta(i, j, k) = strength{k}(e);
    Theta(j, i, k) = strength{k}(e);
  end
end
path = struct('lambda1', [8, 4, 2], 'lambda2', [0, 1], 'criterion', 'ebic', 'ebicGamma', 0.5, ...
              'aic', [30 31; 20 21; 25 26], 'bic', [32 33; 22 23; 27 28], ...
              'ebic', [40 41; 24 39; 35 36], 'index', [2, 1], ...
              'edges', cat(3, [0 0; 3 2; 5 5], [0 0; 3 3; 6 6], [0 0; 4 4; 7 7], [0 0; 4 4; 8 8]), ...
              'converged', true(3, 2), 'iterations', [0 0; 10 12; 30 31]);
path.fit = struct('Theta', Theta, 'blocks', [1 1 1 1 1 1], 'lambda1', 4, 'lambda2', 0);

% Counts pair by pair.
joined = @(k, i, j) Theta(i, j, k) ~= 0;
edges = zeros(1, K);
shared = 0;
degree = zeros(p, K);
appear = zeros(1, K - 1);
vanish = zeros(1, K - 1);
for i = 1:p
  for j = i + 1:p
    inAll = true;
    for k = 1:K
      edges(k) = edges(k) + joined(k, i, j);
      degree([i, j], k) = degree([i, j], k) + joined(k, i, j);
      inAll = inAll && joined(k, i, j);
      if k < K
        appear(k) = appear(k) + (~joined(k, i, j) && joined(k + 1, i, j));
        vanish(k) = vanish(k) + (joined(k, i, j) && ~joined(k + 1, i, j));
      end
    end
    shared = shared + inAll;
  end
end

outDir = fullfile(dir, 'out');
mkdir(outDir);
text = evalc('r = leukemia_demo(outDir, ''dataDir'', data, ''p'', p, ''path'', path, ''hubs'', 2);');
T.ok(isequal(r.edges, edges), 'report: edges per stage');
T.ok(r.shared == shared, 'report: edges shared by all stages');
T.ok(isequal(r.appear, appear) && isequal(r.vanish, vanish), 'report: edges that appear and vanish');
T.ok(isequal(r.degree, degree), 'report: degree of every probe in every stage');
% Hubs: B1 has probes 1, 2, 3 with degree 2 each: the first two in variance order.
T.ok(isequal(r.hubs(1).names, d.probes([1, 2])) && isequal(r.hubs(1).degree, [2, 2]), ...
     'report: hubs of B1, ties in variance order');
T.ok(isequal(r.hubs(4).names, d.probes([6, 1])) && isequal(r.hubs(4).degree, [3, 2]), ...
     'report: hubs of B4');
% B3 to B4: (2,6) appears with Theta = 2 (partial correlation -2/4), (4,5) vanishes (2/4).
c = r.changes(3);
T.ok(numel(c.appear) == 1 && strcmp(c.appear.first, d.probes{2}) && ...
     strcmp(c.appear.second, d.probes{6}) && c.appear.partialCorrelation == -0.5, ...
     'report: the edge that appears from B3 to B4, with its partial correlation');
T.ok(numel(c.vanish) == 1 && strcmp(c.vanish.first, d.probes{4}) && ...
     c.vanish.partialCorrelation == 0.5, 'report: the edge that vanishes from B3 to B4');
% B1 to B2: (1,3) stays; strongest appearing (4,5) at 3/4.
T.ok(r.changes(1).appear(1).partialCorrelation == 0.75, 'report: strongest change listed first');
% B2 to B3: (4,5) changes value from -3 to -2 (partial correlation 3/4, then 2/4).
T.ok(numel(r.changes(2).value) == 1 && r.changes(2).value.before == 0.75 && ...
     r.changes(2).value.partialCorrelation == 0.5 && ~isempty(strfind(text, '(+0.75 -> +0.50)')), ...
     'report: the edge that changes value from B2 to B3, before and after');
T.ok(~isempty(strfind(text, 'lambda1 = 4, lambda2 = 0; EBIC = 24')), ...
     'report prints the chosen weights and criterion');
T.ok(~isempty(strfind(text, 'B2 -> B3: 2 appear, 1 vanish, 1 change value, 1 stay the same')) && ...
     ~isempty(strfind(text, 'B3 -> B4: 1 appear, 1 vanish, 0 change value, 3 stay the same')), ...
     'report prints the changes, value changes among them');
T.ok(~isempty(strfind(text, sprintf('B4   %s (3), %s (2)', d.probes{6}, d.probes{1}))), ...
     'report prints the hubs with names');
T.ok(~isempty(strfind(text, '1 independent blocks')), 'report prints the blocks');
check_edge_files(T, r.edgeReport, Theta, d.probes, d.stages, text, 'leukemia_demo');
T.ok(strcmp(r.edgeReport.csv, fullfile(outDir, 'leukemia_edges.csv')) && ...
     strcmp(r.edgeReport.graphml, fullfile(outDir, 'leukemia_network.graphml')), ...
     'the edge files are written into OUTDIR');
for f = {r.files.graphs, r.files.path, r.files.network}
  T.ok(is_png(f{1}), ['figure written as PNG: ' f{1}]);
end

bad = path;
bad.fit.Theta = Theta(1:5, 1:5, :);
T.error('leukemia_demo:badPath', @() leukemia_demo(outDir, 'dataDir', data, 'p', p, 'path', bad, ...
        'quiet', true, 'figures', false), 'a path fitted on other probes');
T.error('leukemia_demo:options', @() leukemia_demo(outDir, 'dataDir', data, 'probes', 3), ...
        'an unknown option');
% The fixture's stages have 2 and 3 patients: too few to halve, and the
% default selection says so in the demo's terms.
T.error('fused_precision_path:tooFewSamples', @() leukemia_demo(outDir, 'dataDir', data, 'p', p, ...
        'quiet', true, 'figures', false), 'stages too small for half-samples');
% The quick run, as make demo-leukemia runs it but on 40 patients of a
% chain of 8 probes: the default selection, and its report is the path's.
quick = fullfile(dir, 'quick');
randn('state', 11);
stages = repmat({'B1', 'B2', 'B3', 'B4'}, 1, 10);
V = filter(1, [1 -0.6], randn(40, 8)).';
write_export(quick, V, arrayfun(@(i) sprintf('%d_at', 2000 + i), 1:8, 'UniformOutput', false), ...
             arrayfun(@(i) sprintf('q%02d', i), 1:40, 'UniformOutput', false), stages);
text = evalc('r = leukemia_demo(outDir, ''dataDir'', quick, ''p'', 8, ''figures'', false);');
T.ok(isequal(size(r.fit.Theta), [8, 8, K]) && isequal(r.edges, r.path.fit.edges) && ...
     isequal(r.fit.Theta, r.path.fit.Theta), 'the path fitted by fused_precision_path is the one reported');
T.ok(strcmp(r.path.criterion, 'stability') && numel(r.path.lambda1) >= 10 && numel(r.path.lambda2) == 9 && ...
     r.path.selection.subsamples == 20, 'the quick run chooses by the default, stability selection on 20 half-samples');
T.ok(~isempty(strfind(text, 'stability selection on 20 half-samples')) && ...
     ~isempty(strfind(text, r.path.report.summary{1})), 'and its report says so, with the path''s summary');
end

function write_export(dir, values, probes, ids, stages)
% The export as scripts/export_leukemia.R writes it.
if exist(dir, 'dir') ~= 7
  mkdir(dir);
end
fid = fopen(fullfile(dir, 'expression.f64'), 'w', 'ieee-le');
fwrite(fid, values, 'double');
fclose(fid);
write_text(fullfile(dir, 'probes.txt'), probes);
write_text(fullfile(dir, 'patients.txt'), strcat(ids, {sprintf('\t')}, stages));
write_text(fullfile(dir, 'header.txt'), { ...
  'format fusedlayers-expression 1', 'source test fixture', ...
  sprintf('probes %d', size(values, 1)), sprintf('patients %d', size(values, 2)), ...
  'values expression.f64 float64-le probes-by-patients', 'probe_names probes.txt', ...
  'patient_table patients.txt'});
end

function write_text(file, lines)
fid = fopen(file, 'w');
fprintf(fid, '%s\n', lines{:});
fclose(fid);
end

function edit_header(dir, line, replacement)
% Replaces line LINE of header.txt; an empty replacement removes it.
lines = strsplit(fileread(fullfile(dir, 'header.txt')), sprintf('\n'));
lines = lines(~cellfun(@isempty, lines));
if isempty(replacement)
  lines(line) = [];
else
  lines{line} = replacement;
end
write_text(fullfile(dir, 'header.txt'), lines);
end

function spoil_values(dir, change)
% CHANGE < 0 drops bytes from the end, > 0 adds bytes, NaN puts a NaN in.
file = fullfile(dir, 'expression.f64');
fid = fopen(file, 'r', 'ieee-le');
bytes = fread(fid, Inf, 'uint8=>uint8');
fclose(fid);
if isnan(change)
  bytes(8 * 13 + (1:8)) = typecast(NaN, 'uint8');
elseif change < 0
  bytes = bytes(1:end + change);
else
  bytes = [bytes; zeros(change, 1, 'uint8')];
end
fid = fopen(file, 'w', 'ieee-le');
fwrite(fid, bytes, 'uint8');
fclose(fid);
end

function spoil_lines(dir, name, line, replacement)
% Replaces line LINE of a text file; [] removes it.
file = fullfile(dir, name);
lines = strsplit(fileread(file), sprintf('\n'));
lines = lines(1:end - 1);
if isnumeric(replacement)
  lines(line) = [];
else
  lines{line} = replacement;
end
write_text(file, lines);
end
