function v = check_value(id, name, v, kind, varargin)
% CHECK_VALUE  One option or argument of a public function, checked by its kind.
%
%   V = CHECK_VALUE(ID, NAME, V, KIND, ...) returns V in its checked form or
%   raises an error naming NAME, saying what it must be and what it got.
%   ID is the error identifier ('fn:mnemonic'), or a function name alone
%   for 'fn:badOption'. The kinds:
%
%     'flag'                        true or false (a logical or 0/1 scalar);
%                                   returns a logical
%     'whole', LO, HI [, EXAMPLE]   a whole number in [LO, HI] (HI may be Inf:
%                                   any finite one from LO up); returns double
%     'indices', HI [, EXAMPLE]     a non-empty vector of positions, whole
%                                   numbers from 1 to HI (layer numbers, for
%                                   example); returns a double row
%     'number', LO, HI, ENDS [, EXAMPLE]
%                                   a real number between LO and HI, ENDS
%                                   '[]', '()', '[)' or '(]' saying which ends
%                                   belong (an infinite end only when it
%                                   belongs); returns double
%     'vector', N, LO, HI, ENDS, WHAT [, EXAMPLE]
%                                   N such numbers in a 1-by-N or N-by-1
%                                   vector, one per WHAT ('layer'); returns
%                                   a 1-by-N double
%     'wholes', N, LO, HI, WHAT [, EXAMPLE]
%                                   N whole numbers in [LO, HI], one per
%                                   WHAT; returns a 1-by-N double
%     'array', SIZES, LO, HI, ENDS  a real, full numeric array whose size is
%                                   one of the rows of SIZES, every value
%                                   between LO and HI; returns double
%     'choice', NAMES [, NOTE]      one of the texts in the cell NAMES, any
%                                   case; returns it as NAMES spells it (NOTE
%                                   follows the list in the message)
%     'text' [, EXAMPLE]            one line of text (a char row, '' or a
%                                   string scalar); returns a char row
%     'texts' [, EXAMPLE]           a list of texts: a cell of char rows (''
%                                   allowed) or a string array; returns a
%                                   1-by-n cell of char rows
%     'names', N, WHAT [, PREFIX]   N distinct, non-empty names, one per WHAT
%                                   ('variable', 'layer'): a cell of char
%                                   rows, a string array, or a char matrix
%                                   of one name per row (trailing blanks
%                                   dropped, as cellstr does); returns a
%                                   1-by-N cellstr (any characters: the
%                                   exports say what a format cannot carry)
%     'fields', FIELDS, WHAT        a scalar struct with the fields in the cell
%                                   FIELDS, such as WHAT (the text that says
%                                   what to pass); returns it
%
%   EXAMPLE completes the message ("..., such as 1e-6"). Values are taken
%   from any numeric class and from sparse storage, and returned full; NaN,
%   complex values, text, cells and structs where a number belongs are
%   refused by name. Every public function checks its options through this
%   one function, so that one kind of value has one rule and one way of
%   saying it.
  if ~any(id == ':')
    id = [id ':badOption'];
  end
  switch kind
    case 'flag'
      ok = (islogical(v) || (isnumeric(v) && isreal(v))) && isscalar(v) && (v == 0 || v == 1);
      if ~ok
        fail('true or false');
      end
      v = logical(full(v));
    case 'whole'
      [lo, hi] = deal(varargin{1:2});
      if ~(real_numbers(v) && isscalar(v) && all_whole(v, lo, hi))
        fail(whole_text(lo, hi), varargin(3:end));
      end
      v = full(double(v));
    case 'indices'
      hi = varargin{1};
      if ~(real_numbers(v) && isvector(v) && ~isempty(v) && all_whole(v, 1, hi))
        fail(sprintf('whole numbers from 1 to %d', hi), varargin(2:end));
      end
      v = full(double(reshape(v, 1, [])));
    case 'number'
      [lo, hi, ends] = deal(varargin{1:3});
      if ~(real_numbers(v) && isscalar(v) && all_within(v, lo, hi, ends))
        fail(interval_text(lo, hi, ends), varargin(4:end));
      end
      v = full(double(v));
    case 'vector'
      [n, lo, hi, ends] = deal(varargin{1:4});
      if ~(real_numbers(v) && isvector(v) && numel(v) == n && all_within(v, lo, hi, ends))
        fail(sprintf('%d numbers %s, one per %s', n, element_text(lo, hi, ends), varargin{5}), varargin(6:end));
      end
      v = full(double(reshape(v, 1, n)));
    case 'wholes'
      [n, lo, hi] = deal(varargin{1:3});
      if ~(real_numbers(v) && isvector(v) && numel(v) == n && all_whole(v, lo, hi))
        ends = '[]';
        if hi == Inf
          ends = '[)';
        end
        fail(sprintf('%d whole numbers %s, one per %s', n, element_text(lo, hi, ends), varargin{4}), ...
             varargin(5:end));
      end
      v = full(double(reshape(v, 1, n)));
    case 'array'
      [sizes, lo, hi, ends] = deal(varargin{1:4});
      shapes = strjoin(arrayfun(@(r) size_text(sizes(r, :)), 1:size(sizes, 1), 'UniformOutput', false), ' or ');
      dims = size(v);
      dims(end + 1:size(sizes, 2)) = 1;
      shaped = numel(dims) == size(sizes, 2) && any(all(bsxfun(@eq, sizes, dims), 2));
      what = sprintf('a real, full %s array of numbers %s', shapes, element_text(lo, hi, ends));
      if ~(real_numbers(v) && ~issparse(v) && shaped)
        fail(what);
      end
      v = double(v);
      bad = find(~within(v, lo, hi, ends), 1);
      if ~isempty(bad)
        at = cell(1, ndims(v));
        [at{:}] = ind2sub(size(v), bad);
        error(id, '%s must be %s; %s(%s) is %g.', name, what, name, ...
              strjoin(cellfun(@int2str, at, 'UniformOutput', false), ', '), v(bad));
      end
    case 'choice'
      names = varargin{1};
      if isa(v, 'string') && isscalar(v)
        v = char(v);
      end
      at = [];
      if ischar(v) && (isrow(v) || isempty(v))
        at = find(strcmpi(v, names), 1);
      end
      if isempty(at)
        quoted = cellfun(@(s) ['''' s ''''], names, 'UniformOutput', false);
        if numel(quoted) > 1
          what = [strjoin(quoted(1:end - 1), ', ') ' or ' quoted{end}];
        else
          what = quoted{1};
        end
        if numel(varargin) > 1
          what = [what ' ' varargin{2}];
        end
        fail(what);
      end
      v = names{at};
    case 'text'
      if isa(v, 'string') && isscalar(v)
        v = char(v);
      end
      if isempty(v) && (ischar(v) || isnumeric(v))
        v = '';
      elseif ~ischar(v) || ~isrow(v)
        fail('one line of text', varargin);
      end
    case 'names'
      v = read_names(v, varargin{:});
    case 'fields'
      [fields, what] = deal(varargin{1:2});
      if ~isstruct(v) || ~isscalar(v) || ~all(isfield(v, fields))
        fail(what);
      end
    case 'texts'
      if isa(v, 'string')
        v = cellstr(v);
      end
      if ~iscell(v) || ~all(cellfun(@(s) ischar(s) && (isrow(s) || isempty(s)), v(:)))
        fail('a cell array of text', varargin);
      end
      v = cellfun(@(s) reshape(s, 1, []), reshape(v, 1, []), 'UniformOutput', false);
    otherwise
      error('check_value:badKind', 'unknown kind ''%s''.', kind);
  end

  function names = read_names(given, n, what, prefix)
    if nargin < 4
      prefix = '';
    end
    names = given;
    if isa(names, 'string')
      names = cellstr(names);
    elseif ischar(names) && ismatrix(names) && ~isempty(names)
      names = cellstr(names);
    end
    example = '';
    if ~isempty(prefix)
      example = sprintf(', such as {''%s1'', ''%s2'', ...}', prefix, prefix);
    end
    if ~iscell(names) || ~all(cellfun(@(s) ischar(s) && (isrow(s) || isempty(s)), names(:)))
      fail(sprintf('a cell of %d names (text, one per %s)%s', n, what, example));
    end
    if numel(names) ~= n
      error(id, '%s holds %d names; pass %d, one per %s.', name, numel(names), n, what);
    end
    names = reshape(names, 1, n);
    blank = find(cellfun(@(s) isempty(strtrim(s)), names), 1);
    if ~isempty(blank)
      error(id, '%s{%d} is empty; every name needs some text.', name, blank);
    end
    [sorted, order] = sort(names);
    twice = find(strcmp(sorted(1:end - 1), sorted(2:end)), 1);
    if ~isempty(twice)
      error(id, '%s{%d} and %s{%d} are both %s; names must be distinct.', name, ...
            min(order(twice:twice + 1)), name, max(order(twice:twice + 1)), describe(sorted{twice}));
    end
  end

  function fail(what, example)
    hint = '';
    if nargin > 1 && ~isempty(example)
      hint = [', such as ' example{1}];
    end
    error(id, '%s must be %s%s; got %s.', name, what, hint, describe(v));
  end
end

function tf = real_numbers(v)
  tf = isnumeric(v) && isreal(v);
end

function tf = all_whole(v, lo, hi)
  v = double(v(:));
  tf = all(isfinite(v)) && all(v == round(v)) && all(v >= lo) && all(v <= hi);
end

function tf = all_within(v, lo, hi, ends)
  tf = all(within(v(:), lo, hi, ends));
end

function tf = within(v, lo, hi, ends)
  % Element by element (NaN is never within), for arrays of any size at
  % once: a loop over a p-by-p array of weights costs seconds.
  v = double(v);
  tf = ~isnan(v) & (v > lo | (ends(1) == '[' & v == lo)) & (v < hi | (ends(2) == ']' & v == hi));
end

function t = whole_text(lo, hi)
  if hi == Inf
    t = sprintf('a whole number of at least %d', lo);
  else
    t = sprintf('a whole number from %d to %d', lo, hi);
  end
end

function t = interval_text(lo, hi, ends)
  t = ['a number ' element_text(lo, hi, ends)];
end

function t = element_text(lo, hi, ends)
  % The allowed values of one element: '>= 0 (Inf allowed)', 'in (0, 1)'.
  if hi == Inf && ends(2) == ']'
    t = sprintf('%s %g (Inf allowed)', relation(ends(1) == '['), lo);
  elseif hi == Inf
    t = sprintf('%s %g and finite', relation(ends(1) == '['), lo);
  else
    t = sprintf('in %s%g, %g%s', ends(1), lo, hi, ends(2));
  end
end

function t = relation(closed)
  t = '>';
  if closed
    t = '>=';
  end
end

function t = size_text(dims)
  t = strjoin(arrayfun(@int2str, dims, 'UniformOutput', false), '-by-');
end
