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
%     'choice', NAMES               one of the texts in the cell NAMES, any
%                                   case; returns it as NAMES spells it
%     'text' [, EXAMPLE]            one line of text (a char row, '' or a
%                                   string scalar); returns a char row
%     'texts' [, EXAMPLE]           a list of texts: a cell of char rows (''
%                                   allowed) or a string array; returns a
%                                   1-by-n cell of char rows
%
%   Every public function checks its options through this one function, so
%   that one kind of value has one rule and one way of saying it.
  if ~any(id == ':')
    id = [id ':badOption'];
  end
  switch kind
    case 'flag'
      ok = (islogical(v) || (isnumeric(v) && isreal(v))) && isscalar(v) && (v == 0 || v == 1);
      if ~ok
        fail('true or false');
      end
      v = logical(v);
    case 'whole'
      [lo, hi] = deal(varargin{1:2});
      ok = isnumeric(v) && isreal(v) && isscalar(v) && isfinite(v) && v == round(v) && v >= lo && v <= hi;
      if ~ok
        if hi == Inf
          what = sprintf('a whole number of at least %d', lo);
        else
          what = sprintf('a whole number from %d to %d', lo, hi);
        end
        fail(what, varargin(3:end));
      end
      v = double(v);
    case 'indices'
      hi = varargin{1};
      ok = isnumeric(v) && isreal(v) && isvector(v) && ~isempty(v) && all(isfinite(v)) && ...
           all(v == round(v)) && all(v >= 1) && all(v <= hi);
      if ~ok
        fail(sprintf('whole numbers from 1 to %d', hi), varargin(2:end));
      end
      v = double(reshape(v, 1, []));
    case 'number'
      [lo, hi, ends] = deal(varargin{1:3});
      ok = isnumeric(v) && isreal(v) && isscalar(v) && ~isnan(v);
      if ok
        v = double(v);
        ok = (v > lo || (ends(1) == '[' && v == lo)) && (v < hi || (ends(2) == ']' && v == hi));
      end
      if ~ok
        fail(interval_text(lo, hi, ends), varargin(4:end));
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

  function fail(what, example)
    hint = '';
    if nargin > 1 && ~isempty(example)
      hint = [', such as ' example{1}];
    end
    error(id, '%s must be %s%s; got %s.', name, what, hint, describe(v));
  end
end

function t = interval_text(lo, hi, ends)
  if hi == Inf && ends(2) == ']'
    if lo == 0 && ends(1) == '['
      t = 'a number >= 0 (Inf allowed)';
    else
      t = sprintf('a number %s %g (Inf allowed)', ternary(ends(1) == '[', '>=', '>'), lo);
    end
  elseif hi == Inf
    t = sprintf('a finite number %s %g', ternary(ends(1) == '[', '>=', '>'), lo);
  else
    t = sprintf('a number in %s%g, %g%s', ends(1), lo, hi, ends(2));
  end
end

function t = ternary(c, a, b)
  if c
    t = a;
  else
    t = b;
  end
end
