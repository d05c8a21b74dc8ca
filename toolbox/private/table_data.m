function [data, names] = table_data(fn, data)
% TABLE_DATA  Data given as tables, turned into matrices and their variable names.
%
%   [DATA, NAMES] = TABLE_DATA(FN, DATA): where the host has tables (MATLAB;
%   Octave 7 has none), a table or a cell of tables becomes a cell of
%   numeric matrices, and NAMES the tables' variable names (a 1-by-p
%   cellstr), which must be the same in every layer (else FN:pMismatch).
%   Any other DATA is returned as it is, with NAMES = {}.
  names = {};
  if exist('istable', 'builtin') ~= 5 && exist('istable', 'file') ~= 2
    return;
  end
  if istable(data)
    data = {data};
  end
  if ~iscell(data) || isempty(data) || ~any(cellfun(@istable, data(:)))
    return;
  end
  for k = 1:numel(data)
    if ~istable(data{k})
      error([fn ':badData'], ['X{%d} is a %s while other layers are tables; pass every layer as ' ...
             'a table or every layer as a matrix.'], k, class(data{k}));
    end
    layerNames = reshape(cellstr(data{k}.Properties.VariableNames), 1, []);
    if k == 1
      names = layerNames;
    elseif ~isequal(layerNames, names)
      error([fn ':pMismatch'], ['the tables must have the same variables in the same order: X{%d} ' ...
             'differs from X{1}; select them with X{k}(:, names).'], k);
    end
    data{k} = table2array(data{k});
  end
end
