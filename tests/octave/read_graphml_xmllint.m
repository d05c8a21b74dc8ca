function G = read_graphml_xmllint(file)
% READ_GRAPHML_XMLLINT  A GraphML file as libxml2's xmllint reads it.
%
%   G = READ_GRAPHML_XMLLINT(FILE) checks the file with xmllint (well formed
%   XML), then reads xmllint's canonical form of it (--c14n: attributes in
%   a fixed order and quoting, empty elements written out, every character
%   reference resolved and only &amp; &lt; &gt; &quot; &#x9; &#xA; &#xD;
%   left as references). G has ok, message and, when ok, keys (struct
%   array: id, for, name), graph, nodes and edges as READ_GRAPHML gives
%   them (data: a containers.Map of attribute name to text). A second
%   reader beside Python's, sharing no code with it or with the writer.
  [status, out] = system(sprintf('xmllint --noout "%s" 2>&1', file));
  G = struct('ok', status == 0, 'message', out);
  if status ~= 0
    return;
  end
  [status, c14n] = system(sprintf('xmllint --c14n "%s" 2>&1', file));
  if status ~= 0
    [G.ok, G.message] = deal(false, c14n);
    return;
  end
  % Attribute values may hold '>' (canonical XML escapes only & < " and
  % white space in them): a tag ends at the first '>' outside quotes.
  tag = '((?:\s+[\w.:]+="[^"]*")*)\s*>';
  keyTags = regexp(c14n, ['<key' tag], 'tokens');
  G.keys = struct('id', {}, 'for', {}, 'name', {});
  byId = containers.Map('KeyType', 'char', 'ValueType', 'char');
  for t = 1:numel(keyTags)
    a = attributes(keyTags{t}{1});
    G.keys(t) = struct('id', a('id'), 'for', a('for'), 'name', a('attr.name'));
    byId(a('id')) = a('attr.name');
  end
  graph = regexp(c14n, ['<graph' tag '(.*?)(<node |<edge |</graph>)'], 'tokens', 'once');
  G.graph = data_map(graph{2}, byId);
  nodes = regexp(c14n, ['<node' tag '(.*?)</node>'], 'tokens');
  G.nodes = struct('id', {}, 'data', {});
  for t = 1:numel(nodes)
    a = attributes(nodes{t}{1});
    G.nodes(t) = struct('id', a('id'), 'data', data_map(nodes{t}{2}, byId));
  end
  edges = regexp(c14n, ['<edge' tag '(.*?)</edge>'], 'tokens');
  G.edges = struct('id', {}, 'source', {}, 'target', {}, 'data', {});
  for t = 1:numel(edges)
    a = attributes(edges{t}{1});
    G.edges(t) = struct('id', a('id'), 'source', a('source'), 'target', a('target'), ...
                        'data', data_map(edges{t}{2}, byId));
  end
end

function a = attributes(text)
  a = containers.Map('KeyType', 'char', 'ValueType', 'char');
  pairs = regexp(text, '([\w.:]+)="([^"]*)"', 'tokens');
  for t = 1:numel(pairs)
    a(pairs{t}{1}) = unescape(pairs{t}{2});
  end
end

function m = data_map(text, byId)
  m = containers.Map('KeyType', 'char', 'ValueType', 'char');
  data = regexp(text, '<data key="([^"]*)">(.*?)</data>', 'tokens');
  for t = 1:numel(data)
    m(byId(unescape(data{t}{1}))) = unescape(data{t}{2});
  end
end

function s = unescape(s)
  % The references canonical XML leaves; &amp; last, so that no text is
  % unescaped twice.
  s = strrep(s, '&lt;', '<');
  s = strrep(s, '&gt;', '>');
  s = strrep(s, '&quot;', '"');
  s = strrep(s, '&#x9;', sprintf('\t'));
  s = strrep(s, '&#xA;', sprintf('\n'));
  s = strrep(s, '&#xD;', sprintf('\r'));
  s = strrep(s, '&amp;', '&');
end
