function count = fused_export(fit, file)
% FUSED_EXPORT  Write the edges of a fit to a CSV or GraphML file for network tools.
%
%   FUSED_EXPORT(FIT, FILE)
%   COUNT = FUSED_EXPORT(FIT, FILE)
%
%   FIT is a fit of FUSED_PRECISION, a path of FUSED_PRECISION_PATH (its
%   chosen fit), or a fit's Theta alone; FILE a file name whose extension
%   chooses the format. COUNT is the number of edges written, the rows of
%   FUSED_EDGES(FIT), of which both formats hold the same content (the
%   kinds of change, changeKind, are spelled out in the status):
%
%   .csv      one header line, then one line per edge (comma-separated;
%             text quoted, with "" for a quote, where it holds a comma, a
%             quote, a line feed or a carriage return):
%               source,target,i,j,layers,status,value <L1>,...,value <LK>,
%               partial correlation <L1>,...,partial correlation <LK>,changes
%             and, with a fit of stability selection, stability <L1>, ...,
%             stability <LK>, change stability at <L2>, ..., change
%             stability at <LK> (FUSED_EDGES's edgeStability and
%             changeStability); <Lk> are the layer names (FIT.layerNames),
%             layers the number of layers a pair is an edge in, changes its
%             changes between layers. Names are written byte for byte.
%   .graphml  GraphML (XML 1.0 in UTF-8; Cytoscape, Gephi, yEd, igraph,
%             NetworkX read it): an undirected graph with a node per
%             variable (all p, the ones without edges too) with the
%             attributes name and label (the variable name) and, per layer,
%             "degree <Lk>"; an edge per row of FUSED_EDGES with the
%             attributes status, "layers with the edge" (the CSV's layers),
%             changes and, per layer, "edge <Lk>" (boolean), "value <Lk>"
%             and "partial correlation <Lk>" (and the stabilities, named as
%             in the CSV); the graph carries
%             lambda1, lambda2, "layer count" and each layer's name as an
%             attribute of its own: "layer name 1", ..., "layer name K".
%             Tabs, line feeds and carriage returns in names are written as
%             character references, so an XML reader gives them back as
%             they were. XML 1.0 cannot hold other control characters, nor
%             bytes that are not UTF-8: a name with one is refused by name
%             (badName); the CSV holds it.
%   Numbers are written with 17 significant digits, so they read back
%   exactly.
%
%   The file is written whole or not at all: everything is checked and
%   formed first, then written to a temporary file in FILE's folder and
%   renamed into place, so a failure (a full disk, a file size limit, an
%   interrupt) leaves an existing FILE as it was, and no temporary file.
%
%   Errors (identifier fused_export:<mnemonic>): badFit (not a fit: no
%   layer, layers of different sizes, a value that is not finite, a Theta
%   that is not symmetric), badNames (the fit's names are not one per
%   variable or layer), notPositiveDefinite (a diagonal entry that is not
%   positive), badName (a name the format cannot hold: NUL in either, for
%   GraphML also another control character or bytes that are not UTF-8),
%   badFile (FILE not one line of text, holding NUL, or with another
%   extension), cannotWrite (the folder is missing or not writable, FILE
%   is not writable, or writing failed).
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
  file = check_value([fn ':badFile'], 'FILE', file, 'text', '''edges.csv'' or ''network.graphml''');
  nul = find(file == 0, 1);
  if ~isempty(nul)
    error([fn ':badFile'], ['FILE holds a NUL character at position %d (%s); a file name cannot hold ' ...
           'one: pass the name without it.'], nul, describe(file));
  end
  [folder, ~, extension] = fileparts(file);
  format = lower(extension);
  if ~any(strcmp(format, {'.csv', '.graphml'}))
    error([fn ':badFile'], ['FILE ''%s'' must end in .csv (an edge list) or .graphml (a graph for ' ...
           'Cytoscape or Gephi); got the extension ''%s''.'], file, extension);
  end
  R = edge_rows(fn, fit);
  xml = strcmp(format, '.graphml');
  check_names(fn, R, xml);
  if xml
    text = graphml_text(R);
  else
    text = csv_text(R);
  end
  write_whole(fn, file, folder, text);
  if nargout > 0
    count = numel(R.i);
  end
end

function check_names(fn, R, xml)
  % Every name that goes into the file, named as the caller gave it.
  sets = {R.variableNames, 'fit.variableNames'; R.layerNames, 'fit.layerNames'};
  for s = 1:2
    [names, label] = sets{s, :};
    for n = 1:numel(names)
      why = '';
      b = text_bytes(names{n});
      if any(b == 0)
        why = 'a NUL character, which no CSV or XML reader keeps';
      elseif xml
        control = find(b < 32 & b ~= 9 & b ~= 10 & b ~= 13, 1);
        if ~isempty(control)
          why = sprintf('the control character 0x%02X, which XML 1.0 cannot hold', b(control));
        elseif ~utf8_valid(b)
          why = 'bytes that are not UTF-8 text, which an XML file cannot hold';
        end
      end
      if ~isempty(why)
        hint = '';
        if xml && ~any(b == 0)
          hint = ', or export to .csv, which holds it byte for byte';
        end
        error([fn ':badName'], '%s{%d} (%s) holds %s; rename it%s.', label, n, describe(names{n}), why, hint);
      end
    end
  end
end

function write_whole(fn, file, folder, text)
  % A temporary file beside FILE, renamed over it only once it is whole.
  if isempty(folder)
    folder = '.';
  end
  if exist(folder, 'dir') ~= 7
    error([fn ':cannotWrite'], 'cannot write ''%s'': the folder ''%s'' does not exist.', file, folder);
  end
  if exist(file, 'dir') == 7
    error([fn ':cannotWrite'], 'cannot write ''%s'': it is a folder.', file);
  end
  if exist(file, 'file') == 2
    fid = fopen(file, 'a');          % opened only to learn that it may be replaced; nothing is written
    if fid < 0
      error([fn ':cannotWrite'], 'cannot write ''%s'': the file is not writable.', file);
    end
    fclose(fid);
  end
  [~, stamp] = fileparts(tempname());
  [~, base, extension] = fileparts(file);
  partial = fullfile(folder, ['.' base extension '.' stamp '.tmp']);
  cleanup = onCleanup(@() remove_partial(partial));   % also on an error or Ctrl-C
  bytes = text_bytes(text);
  fid = fopen(partial, 'w');
  if fid < 0
    error([fn ':cannotWrite'], 'cannot write ''%s'': the folder ''%s'' is not writable.', file, folder);
  end
  written = fwrite(fid, bytes, 'uint8');
  flushed = 0;
  if exist('OCTAVE_VERSION', 'builtin')
    flushed = fflush(fid);           % MATLAB has no fflush; its fclose flushes
  end
  [~, failed] = ferror(fid);
  closed = fclose(fid);
  if written ~= numel(bytes) || flushed ~= 0 || failed ~= 0 || closed ~= 0
    error([fn ':cannotWrite'], ['writing ''%s'' failed before its %d bytes were written (a full disk or ' ...
           'a file size limit?); an existing file of that name is left as it was.'], file, numel(bytes));
  end
  if exist('OCTAVE_VERSION', 'builtin')
    [failed, message] = rename(partial, file);
  else
    [moved, message] = movefile(partial, file, 'f');
    failed = ~moved;
  end
  if failed
    error([fn ':cannotWrite'], 'cannot put the written file in place of ''%s'': %s.', file, message);
  end
end

function remove_partial(partial)
  if exist(partial, 'file') == 2
    delete(partial);
  end
end

function b = text_bytes(s)
  % The bytes a text is written as: Octave keeps UTF-8 bytes in char,
  % MATLAB keeps UTF-16 code units.
  if exist('OCTAVE_VERSION', 'builtin')
    b = uint8(s);
  else
    b = unicode2native(s, 'UTF-8');
  end
end

function ok = utf8_valid(b)
  % Well-formed UTF-8 (RFC 3629: no overlong forms, no surrogates, nothing
  % above U+10FFFF), without U+FFFE and U+FFFF, which XML excludes.
  b = double(b);
  ok = true;
  n = numel(b);
  k = find(b >= 128, 1);
  while ~isempty(k) && k <= n
    c = b(k);
    if c < 128
      k = k + 1;
      continue;
    elseif c >= 194 && c <= 223
      [len, lo, hi] = deal(2, 128, 191);
    elseif c >= 224 && c <= 239
      [len, lo, hi] = deal(3, 128 + 32 * (c == 224), 191 - 32 * (c == 237));
    elseif c >= 240 && c <= 244
      [len, lo, hi] = deal(4, 128 + 16 * (c == 240), 191 - 48 * (c == 244));
    else
      ok = false;
      return;
    end
    if k + len - 1 > n || b(k + 1) < lo || b(k + 1) > hi || any(b(k + 2:k + len - 1) < 128) || ...
       any(b(k + 2:k + len - 1) > 191) || (len == 3 && c == 239 && b(k + 1) == 191 && b(k + 2) >= 190)
      ok = false;
      return;
    end
    k = k + len;
  end
end

function text = csv_text(R)
  K = numel(R.layerNames);
  stable = ~isempty(R.edgeStability);
  header = [{'source', 'target', 'i', 'j', 'layers', 'status'}, strcat({'value '}, R.layerNames), ...
            strcat({'partial correlation '}, R.layerNames), {'changes'}];
  if stable
    header = [header, strcat({'stability '}, R.layerNames), strcat({'change stability at '}, R.layerNames(2:K))];
  end
  numbers = [R.value, R.partialCorrelation];
  lines = cell(numel(R.i) + 1, 1);
  lines{1} = strjoin(cellfun(@csv_field, header, 'UniformOutput', false), ',');
  for r = 1:numel(R.i)
    line = sprintf('%s,%s,%d,%d,%d,%s%s,%d', csv_field(R.source{r}), csv_field(R.target{r}), R.i(r), ...
                   R.j(r), R.layers(r), csv_field(R.status{r}), sprintf(',%.17g', numbers(r, :)), R.changes(r));
    if stable
      line = [line, sprintf(',%.17g', [R.edgeStability(r, :), R.changeStability(r, :)])]; %#ok<AGROW>
    end
    lines{r + 1} = line;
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
  L = cellfun(@xml_escape, R.layerNames, 'UniformOutput', false);
  stable = ~isempty(R.edgeStability);
  out = {'<?xml version="1.0" encoding="UTF-8"?>', ...
         ['<graphml xmlns="http://graphml.graphdrawing.org/xmlns" ' ...
          'xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance" ' ...
          'xsi:schemaLocation="http://graphml.graphdrawing.org/xmlns ' ...
          'http://graphml.graphdrawing.org/xmlns/1.0/graphml.xsd">'], ...
         '  <key id="lambda1" for="graph" attr.name="lambda1" attr.type="double"/>', ...
         '  <key id="lambda2" for="graph" attr.name="lambda2" attr.type="double"/>', ...
         '  <key id="layerCount" for="graph" attr.name="layer count" attr.type="int"/>'};
  out = [out, key_lines('layerName%d', 'graph', 'layer name %d', 'string', num2cell(1:K)), ...
         {'  <key id="name" for="node" attr.name="name" attr.type="string"/>', ...
          '  <key id="label" for="node" attr.name="label" attr.type="string"/>'}, ...
         key_lines('degree%d', 'node', 'degree %s', 'int', L), ...
         {'  <key id="status" for="edge" attr.name="status" attr.type="string"/>', ...
          '  <key id="edgeLayers" for="edge" attr.name="layers with the edge" attr.type="int"/>', ...
          '  <key id="changes" for="edge" attr.name="changes" attr.type="int"/>'}, ...
         key_lines('edge%d', 'edge', 'edge %s', 'boolean', L), ...
         key_lines('value%d', 'edge', 'value %s', 'double', L), ...
         key_lines('pcor%d', 'edge', 'partial correlation %s', 'double', L)];
  if stable
    out = [out, key_lines('stability%d', 'edge', 'stability %s', 'double', L), ...
           key_lines('changeStability%d', 'edge', 'change stability at %s', 'double', L(2:K), 2)];
  end
  out{end + 1} = '  <graph id="G" edgedefault="undirected">';
  if ~isempty(R.lambda1)
    out{end + 1} = sprintf('    <data key="lambda1">%.17g</data>', R.lambda1);
  end
  if ~isempty(R.lambda2)
    out{end + 1} = sprintf('    <data key="lambda2">%.17g</data>', R.lambda2);
  end
  out{end + 1} = sprintf('    <data key="layerCount">%d</data>', K);
  for k = 1:K
    out{end + 1} = sprintf('    <data key="layerName%d">%s</data>', k, L{k}); %#ok<AGROW>
  end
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
    layered = cell(1, K + 1);
    layered{K + 1} = '';
    for k = 1:K
      layered{k} = sprintf(['<data key="edge%d">%s</data><data key="value%d">%.17g</data>' ...
                            '<data key="pcor%d">%.17g</data>'], k, truth{present(r, k) + 1}, k, ...
                           R.value(r, k), k, R.partialCorrelation(r, k));
    end
    if stable
      layered{K + 1} = sprintf('<data key="stability%d">%.17g</data>', [1:K; R.edgeStability(r, :)]);
      if K > 1           % sprintf would write its format once with nothing to fill it
        layered{K + 1} = [layered{K + 1}, sprintf('<data key="changeStability%d">%.17g</data>', ...
                                                  [2:K; R.changeStability(r, :)])];
      end
    end
    edges{r} = sprintf(['    <edge id="e%d" source="n%d" target="n%d"><data key="status">%s</data>' ...
                        '<data key="edgeLayers">%d</data><data key="changes">%d</data>%s</edge>'], r, ...
                       R.i(r), R.j(r), xml_escape(R.status{r}), R.layers(r), R.changes(r), [layered{:}]);
  end
  out = [out, nodes, edges, {'  </graph>', '</graphml>'}];
  text = sprintf('%s\n', out{:});
end

function lines = key_lines(id, domain, name, type, values, first)
  % One <key> per layer: id and attr.name formed with the layer's number
  % and its (escaped) name or number.
  if nargin < 6
    first = 1;
  end
  lines = cell(1, numel(values));
  for k = 1:numel(values)
    lines{k} = sprintf('  <key id="%s" for="%s" attr.name="%s" attr.type="%s"/>', ...
                       sprintf(id, k + first - 1), domain, sprintf(name, values{k}), type);
  end
end

function s = xml_escape(s)
  % Text and attribute values alike; & first, so no escape is escaped twice.
  % Tab, line feed and carriage return as references: a parser turns them
  % into spaces in an attribute, and a carriage return into a line feed
  % anywhere.
  s = strrep(s, '&', '&amp;');
  s = strrep(s, '<', '&lt;');
  s = strrep(s, '>', '&gt;');
  s = strrep(s, '"', '&quot;');
  s = strrep(s, '''', '&apos;');
  s = strrep(s, sprintf('\t'), '&#9;');
  s = strrep(s, sprintf('\n'), '&#10;');
  s = strrep(s, sprintf('\r'), '&#13;');
end
