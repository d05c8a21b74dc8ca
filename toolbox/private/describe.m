function t = describe(v)
% DESCRIBE  A short text of a value for an error message.
  if ischar(v)
    t = ['''' v ''''];
  elseif (isnumeric(v) || islogical(v)) && numel(v) <= 6
    t = mat2str(double(v), 6);
  else
    t = sprintf('a %s %s', strjoin(arrayfun(@int2str, size(v), 'UniformOutput', false), 'x'), class(v));
  end
end
