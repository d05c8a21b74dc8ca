function t = describe(v)
% DESCRIBE  A short text of a value for an error message, whatever it is.
%
%   Small numeric values are written out (with their class when it is not
%   double, and whether they are complex or sparse); anything else is named
%   by its size and class. Text is quoted and cut at 40 characters, with
%   control characters shown as escapes, so that the message stays one
%   readable line. Never raises an error itself.
  try
    t = describe_value(v);
  catch
    t = sprintf('a value of class %s', class(v));
  end
end

function t = describe_value(v)
  dims = strjoin(arrayfun(@int2str, size(v), 'UniformOutput', false), 'x');
  if ischar(v)
    if isempty(v)
      t = '''''';
    elseif size(v, 1) == 1 && ndims(v) == 2
      t = ['''' printable(v) ''''];
    else
      t = sprintf('a %s char array (several rows of text)', dims);
    end
  elseif isa(v, 'string')
    if isscalar(v)
      t = ['the string "' printable(char(v)) '"'];
    else
      t = sprintf('a %s string array', dims);
    end
  elseif islogical(v) && isscalar(v)
    t = 'false';
    if v
      t = 'true';
    end
  elseif isnumeric(v) || islogical(v)
    kind = '';
    if ~isreal(v)
      kind = 'complex ';
    end
    if issparse(v)
      kind = [kind 'sparse '];
    end
    if isempty(v)
      t = sprintf('an empty %s%s %s', kind, dims, class(v));
    elseif numel(v) <= 6 && ismatrix(v) && ~issparse(v)
      t = mat2str(double(v), 6);
      if ~isa(v, 'double')
        t = sprintf('%s %s', class(v), t);
      elseif ~isempty(kind)
        t = sprintf('%s(%s)', strtrim(kind), t);
      end
    else
      t = sprintf('a %s%s %s', kind, dims, class(v));
    end
  elseif isa(v, 'function_handle')
    t = 'a function handle';
  else
    t = sprintf('a %s %s', dims, class(v));
  end
end

function s = printable(s)
  % At most 40 characters, with control characters as \n, \t or \xHH.
  cut = numel(s) > 40;
  if cut
    % Octave keeps UTF-8 bytes in char: end on a whole character.
    n = 40;
    while n > 1 && double(s(n + 1)) >= 128 && double(s(n + 1)) < 192
      n = n - 1;
    end
    s = s(1:n);
  end
  out = '';
  for c = double(s)
    if c == 10
      out = [out '\n']; %#ok<AGROW>
    elseif c == 9
      out = [out '\t']; %#ok<AGROW>
    elseif c < 32 || c == 127
      out = [out sprintf('\\x%02X', c)]; %#ok<AGROW>
    else
      out = [out char(c)]; %#ok<AGROW>
    end
  end
  s = out;
  if cut
    s = [s '...'];
  end
end
