function G = read_graphml(file)
% READ_GRAPHML  A GraphML file as Python's XML parser reads it (graphml_read.py).
%
%   G = READ_GRAPHML(FILE) runs python3 on graphml_read.py, which checks the
%   file (well formed, declared keys, typed values, edges between declared
%   nodes) and prints it as JSON. G.ok is false, with G.message, when python3
%   is missing or a check fails. Otherwise G has keys (struct array: id, for,
%   name, type), edgedefault, graph (a containers.Map of attribute name to
%   text), nodes and edges (struct arrays with id, source, target and a
%   containers.Map data of attribute name to text).
  here = fileparts(mfilename('fullpath'));
  [status, out] = system(sprintf('python3 "%s" "%s" 2>&1', fullfile(here, 'graphml_read.py'), file));
  G = struct('ok', status == 0, 'message', out);
  if status ~= 0
    return;
  end
  J = jsondecode(out);
  G.keys = J.keys;
  G.edgedefault = J.edgedefault;
  G.graph = pairs_map(J.graph);
  G.nodes = struct('id', {}, 'data', {});
  for i = 1:numel(J.nodes)
    G.nodes(i) = struct('id', J.nodes(i).id, 'data', pairs_map(J.nodes(i).data));
  end
  G.edges = struct('id', {}, 'source', {}, 'target', {}, 'data', {});
  for i = 1:numel(J.edges)
    e = J.edges(i);
    G.edges(i) = struct('id', e.id, 'source', e.source, 'target', e.target, 'data', pairs_map(e.data));
  end
end

function m = pairs_map(pairs)
  m = containers.Map('KeyType', 'char', 'ValueType', 'char');
  if isempty(pairs)
    return;
  end
  if ischar(pairs{1})
    pairs = {pairs};     % a single pair decodes as the pair itself
  end
  for i = 1:numel(pairs)
    pair = pairs{i};
    m(pair{1}) = pair{2};
  end
end
