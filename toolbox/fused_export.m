function count = fused_export(fit, file)
% FUSED_EXPORT  Write the edges of a fit to a CSV or GraphML file for network tools.
%
%   FUSED_EXPORT(FIT, FILE)
%   COUNT = FUSED_EXPORT(FIT, FILE)
%
%   FIT is a fit of FUSED_PRECISION (a path of FUSED_PRECISION_PATH gives
%   its chosen fit), or its Theta alone; FILE a file name whose extension
%   chooses the format. COUNT is the number of edges written, the rows of
%   FUSED_EDGES(FIT), of which both formats hold the same content:
%
%   .csv      one header line, then one line per edge (comma-separated,
%             text quoted where it holds a comma or a quote):
%               source,target,i,j,layers,status,value <L1>,...,value <LK>,
%               partial correlation <L1>,...,partial correlation <LK>
%             with <Lk> the layer names (FIT.layerNames). Numbers are
%             written with 17 significant digits, so they read back exactly.
%   .graphml  GraphML (XML; Cytoscape, Gephi, yEd, igraph, NetworkX read
%             it): an undirected graph with a node per variable (all p, the
%             ones without edges too) with the attributes name and label
%             (the variable name) and, per layer, "degree <Lk>"; an edge per
%             row of FUSED_EDGES with the attributes status and layers and,
%             per layer, "edge <Lk>" (boolean), "value <Lk>" and "partial
%             correlation <Lk>"; the graph carries lambda1, lambda2 and
%             the layer names.
%
%   The file is written whole or not at all: everything is checked and
%   formed before it is opened.
%
%   Errors (identifier fused_export:<mnemonic>): badFit (not a fit),
%   badFile (FILE not text or with another extension), cannotWrite (the
%   file cannot be opened or written).
%
%   Example:
%     Z = filter(1, [1 -0.6], randn(5, 90)).';     % a chain a-b-c-d-e
%     fit = fused_precision({Z(1:40, :), Z(41:90, :)}, 20, 5, 'Standardize', true, ...
%                           'VariableNames', {'a', 'b', 'c', 'd', 'e'});
%     fused_export(fit, fullfile(tempdir, 'edges.csv'));
%     fused_export(fit, fullfile(tempdir, 'network.graphml'));
%
%   See also FUSED_EDGES, FUSED_PRECISION.
  fn = 'fused_export';
  if nargin ~= 2
    error([fn ':badFile'], 'usage: fused_export(fit, file) with file ending in .csv or .graphml.');
  end
  if isa(file, 'string') && numel(file) == 1
    file = char(file);
  end
  if ~ischar(file) || ~isrow(file)
    error([fn ':badFile'], 'FILE must be a file name (text) ending in .csv or .graphml; got %s.', ...
          describe(file));
  end
  [~, ~, extension] = fileparts(file);
  format = lower(extension);
  if ~any(strcmp(format, {'.csv', '.graphml'}))
    error([fn ':badFile'], ['FILE ''%s'' must end in .csv (an edge list) or .graphml (a graph for ' ...
           'Cytoscape or Gephi); got the extension ''%s''.'], file, extension);
  end
  R = edge_rows(fn, fit);
  if strcmp(format, '.csv')
    text = csv_text(R);
  else
    text = graphml_text(R);
  end
  fid = fopen(file, 'w');
  if fid < 0
    error([fn ':cannotWrite'], 'cannot open ''%s'' for writing: check the folder exists and is writable.', file);
  end
  written = fwrite(fid, text, 'char');
  closed = fclose(fid);
  if written ~= numel(text) || closed ~= 0
    error([fn ':cannotWrite'], 'writing ''%s'' failed after %d of %d bytes (disk full?).', file, ...
          written, numel(text));
  end
  if nargout > 0
    count = numel(R.i);
  end
end

function text = csv_text(R)
  header = [{'source', 'target', 'i', 'j', 'layers', 'status'}, ...
            strcat({'value '}, R.layerNames), strcat({'partial correlation '}, R.layerNames)];
  lines = cell(numel(R.i) + 1, 1);
  lines{1} = strjoin(cellfun(@csv_field, header, 'UniformOutput', false), ',');
  for r = 1:numel(R.i)
    numbers = sprintf(',%.17g', [R.value(r, :), R.partialCorrelation(r, :)]);
    lines{r + 1} = sprintf('%s,%s,%d,%d,%d,%s%s', csv_field(R.source{r}), csv_field(R.target{r}), ...
                           R.i(r), R.j(r), R.layers(r), csv_field(R.status{r}), numbers);
  end
  text = sprintf('%s\n', lines{:});
end

function f = csv_field(s)
  if any(s == ',') || any(s == '"') || any(s == sprintf('\n')) || any(s == sprintf('\r'))
    f = ['"' strrep(s, '"', '""') '"'];
  else
    f = s;
  end
end

function text = graphml_text(R)
  K = numel(R.layerNames);
  p = numel(R.variableNames);
  out = {'<?xml version="1.0" encoding="UTF-8"?>', ...
         ['<graphml xmlns="http://graphml.graphdrawing.org/xmlns" ' ...
          'xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance" ' ...
          'xsi:schemaLocation="http://graphml.graphdrawing.org/xmlns ' ...
          'http://graphml.graphdrawing.org/xmlns/1.0/graphml.xsd">'], ...
         '  <key id="lambda1" for="graph" attr.name="lambda1" attr.type="double"/>', ...
         '  <key id="lambda2" for="graph" attr.name="lambda2" attr.type="double"/>', ...
         '  <key id="layerNames" for="graph" attr.name="layers" attr.type="string"/>', ...
         '  <key id="name" for="node" attr.name="name" attr.type="string"/>', ...
         '  <key id="label" for="node" attr.name="label" attr.type="string"/>'};
  for k = 1:K
    out{end + 1} = sprintf('  <key id="degree%d" for="node" attr.name="degree %s" attr.type="int"/>', ...
                           k, xml_escape(R.layerNames{k})); %#ok<AGROW>
  end
  out{end + 1} = '  <key id="status" for="edge" attr.name="status" attr.type="string"/>';
  out{end + 1} = '  <key id="layers" for="edge" attr.name="layers" attr.type="int"/>';
  for k = 1:K
    L = xml_escape(R.layerNames{k});
    out{end + 1} = sprintf('  <key id="edge%d" for="edge" attr.name="edge %s" attr.type="boolean"/>', k, L); %#ok<AGROW>
    out{end + 1} = sprintf('  <key id="value%d" for="edge" attr.name="value %s" attr.type="double"/>', k, L); %#ok<AGROW>
    out{end + 1} = sprintf(['  <key id="pcor%d" for="edge" attr.name="partial correlation %s" ' ...
                            'attr.type="double"/>'], k, L); %#ok<AGROW>
  end
  out{end + 1} = '  <graph id="G" edgedefault="undirected">';
  if ~isempty(R.lambda1)
    out{end + 1} = sprintf('    <data key="lambda1">%.17g</data>', R.lambda1);
  end
  if ~isempty(R.lambda2)
    out{end + 1} = sprintf('    <data key="lambda2">%.17g</data>', R.lambda2);
  end
  out{end + 1} = sprintf('    <data key="layerNames">%s</data>', xml_escape(strjoin(R.layerNames, ', ')));
  present = R.value ~= 0;
  degree = zeros(p, K);
  for k = 1:K
    degree(:, k) = accumarray([R.i(present(:, k)); R.j(present(:, k))], 1, [p 1]);
  end
  nodes = cell(1, p);
  for v = 1:p
    name = xml_escape(R.variableNames{v});
    nodes{v} = [sprintf('    <node id="n%d"><data key="name">%s</data><data key="label">%s</data>', ...
                        v, name, name), sprintf('<data key="degree%d">%d</data>', [1:K; degree(v, :)]), ...
                '</node>'];
  end
  truth = {'false', 'true'};
  edges = cell(1, numel(R.i));
  for r = 1:numel(R.i)
    layered = cell(1, K);
    for k = 1:K
      layered{k} = sprintf(['<data key="edge%d">%s</data><data key="value%d">%.17g</data>' ...
                            '<data key="pcor%d">%.17g</data>'], k, truth{present(r, k) + 1}, k, ...
                           R.value(r, k), k, R.partialCorrelation(r, k));
    end
    edges{r} = sprintf(['    <edge id="e%d" source="n%d" target="n%d"><data key="status">%s</data>' ...
                        '<data key="layers">%d</data>%s</edge>'], r, R.i(r), R.j(r), ...
                       xml_escape(R.status{r}), R.layers(r), [layered{:}]);
  end
  out = [out, nodes, edges, {'  </graph>', '</graphml>'}];
  text = sprintf('%s\n', out{:});
end

function s = xml_escape(s)
  % Text and attribute values alike; & first, so no escape is escaped twice.
  s = strrep(s, '&', '&amp;');
  s = strrep(s, '<', '&lt;');
  s = strrep(s, '>', '&gt;');
  s = strrep(s, '"', '&quot;');
  s = strrep(s, '''', '&apos;');
end
