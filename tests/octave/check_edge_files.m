function check_edge_files(T, report, Theta, names, layerNames, printed, label)
% CHECK_EDGE_FILES  A demo's named edges, as printed and as written.
%
%   CHECK_EDGE_FILES(T, REPORT, THETA, NAMES, LAYERNAMES, PRINTED, LABEL):
%   REPORT is the demo's edgeReport (edges, shown, csv, graphml) for the
%   estimate THETA (p-by-p-by-K) with variable and layer names NAMES and
%   LAYERNAMES. Checks that the edge list is THETA's pairs i < j with an
%   entry in some layer, that PRINTED lists the shown edges by name and
%   status, that Python's csv module reads one row per edge with the names,
%   and that Python's XML parser reads the GraphML (graphml_read.py) with a
%   node per variable and an edge per row, each layer's attributes declared.
[p, ~, K] = size(Theta);
union = any(Theta ~= 0, 3) & triu(true(p), 1);
E = report.edges;
T.ok(numel(E) == nnz(union) && all(union(sub2ind([p p], [E.i], [E.j]))), ...
     sprintf('%s: the edge list holds the %d pairs with an edge in some layer', label, nnz(union)));
T.ok(isequal({E.source}, names([E.i])) && isequal({E.target}, names([E.j])), ...
     [label ': edges named by the variables'' names']);
shownOk = ~isempty(report.shown) || isempty(E);
for r = 1:numel(report.shown)
  e = report.shown(r);
  line = regexp(printed, ['\n\s+' regexptranslate('escape', [e.source ' - ' e.target]) ...
                          '\s+' regexptranslate('escape', e.status) '\s+([-\d. ]+)\n'], 'tokens', 'once');
  shownOk = shownOk && ~isempty(line) && ...
            max(abs(str2double(strsplit(strtrim(line{1}))) - e.partialCorrelation)) <= 5e-4;
end
T.ok(shownOk, sprintf('%s: the report prints %d named edges with status and partial correlations', ...
                      label, numel(report.shown)));
if any(strcmp({report.shown.status}, 'shared'))
  T.ok(~isempty(strfind(printed, '(shared: one value of Theta_ij in every layer')), ...
       [label ': beside partial correlations that differ, the report says what ''shared'' shares']);
end
T.ok(~isempty(strfind(printed, report.csv)) && ~isempty(strfind(printed, report.graphml)), ...
     [label ': the report names both files']);
[status, out] = system(sprintf(['python3 -c "import csv, json, sys; ' ...
                                'print(json.dumps(list(csv.reader(open(sys.argv[1], newline='''')))))" "%s"'], ...
                               report.csv));
csvOk = status == 0;
if csvOk
  C = jsondecode(out);
  csvOk = numel(C) == numel(E) + 1;
  for r = 1:min(numel(E), numel(C) - 1)
    csvOk = csvOk && strcmp(C{r + 1}{1}, E(r).source) && strcmp(C{r + 1}{2}, E(r).target) && ...
            numel(C{r + 1}) == 7 + 2 * K;
  end
end
T.ok(csvOk, sprintf('%s: Python''s csv module reads %s, a row per edge (%s)', label, report.csv, ...
                    strtrim(out(1:min(end, 200)))));
G = read_graphml(report.graphml);
T.ok(G.ok, sprintf('%s: Python''s XML parser reads %s (%s)', label, report.graphml, G.message(1:min(end, 200))));
if G.ok
  nodeNames = arrayfun(@(n) n.data('name'), G.nodes, 'UniformOutput', false);
  declared = {G.keys.name};
  layered = all(cellfun(@(L) any(strcmp(declared, ['value ' L])) && ...
                             any(strcmp(declared, ['partial correlation ' L])), layerNames));
  T.ok(isequal(nodeNames, names) && numel(G.edges) == numel(E) && layered, ...
       sprintf('%s: GraphML with %d named nodes, %d edges and each layer''s attributes', label, p, numel(E)));
end
end
