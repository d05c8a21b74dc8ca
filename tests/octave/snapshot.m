function s = snapshot(x)
% SNAPSHOT  A record of x's class, shape and exact bits, in storage of its own.
%   Comparing snapshots compares values bit for bit (NaN payloads and -0
%   included). A snapshot never shares storage with x, so a module that
%   writes into x's data changes x but not the snapshot.
if isstruct(x)
  s = {'struct', size(x), fieldnames(x), cellfun(@snapshot, struct2cell(x(:)), 'UniformOutput', false)};
elseif iscell(x)
  s = {'cell', size(x), cellfun(@snapshot, x, 'UniformOutput', false)};
elseif isstruct(x)
  s = {'struct', size(x), fieldnames(x), snapshot(struct2cell(x))};
elseif isa(x, 'function_handle')
  s = {'function_handle', func2str(x)};
elseif issparse(x)
  [i, j, v] = find(x);
  s = {['sparse ' class(x)], size(x), {i, j, snapshot(full(v))}};
elseif isfloat(x) && ~isreal(x)
  s = {['complex ' class(x)], size(x), {snapshot(real(x)), snapshot(imag(x))}};
elseif isa(x, 'double')
  s = {'double', size(x), typecast(x(:), 'uint64') + 0};
elseif isa(x, 'single')
  s = {'single', size(x), typecast(x(:), 'uint32') + 0};
else
  s = {class(x), size(x), x(:) + 0};  % integers stay integers; logical and char become double
end
end
