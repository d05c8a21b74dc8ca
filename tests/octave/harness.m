function T = harness()
% HARNESS  Checks shared by the Octave test scripts; calling it resets the tally.
%
%   T.ok(cond, label)               passes when cond is true
%   T.bits(actual, expected, label) same class, size and bit pattern (NaN
%                                   payloads and the sign of zero count)
%   T.error(id, f, label)           f() raises an error with identifier id
%   T.error(id, f, label, text)     ... whose message also contains text
%   T.unchanged(values, snaps, label)  values{i} still match snaps{i}
%   T.ids()                         every identifier T.error has seen
%   T.finish()                      prints "N passed, N failed" and exits
%   snapshot(x) (a separate file) records x for T.unchanged.
tally('reset');
T = struct('ok', @ok, 'bits', @bits, 'error', @expectError, 'unchanged', @unchanged, ...
           'ids', @() tally('ids'), 'finish', @finish);
end

function ok(cond, label)
record(isequal(cond, true), label, '');
end

function bits(actual, expected, label)
record(isequal(snapshot(actual), snapshot(expected)), label, firstDifference(actual, expected));
end

function expectError(id, f, label, text)
if nargin < 4
  text = '';
end
try
  f();
  record(false, label, sprintf('expected error %s, got none', id));
catch err
  tally('id', err.identifier);
  record(strcmp(err.identifier, id), label, ...
         sprintf('expected error %s, got "%s": %s', id, err.identifier, err.message));
  if ~isempty(text)
    record(~isempty(strfind(err.message, text)), [label ': message'], ...
           sprintf('expected a message containing\n        %s\n      got\n        %s', text, err.message));
  end
end
end

function unchanged(values, snaps, label)
changed = find(~cellfun(@(v, s) isequal(snapshot(v), s), values, snaps));
record(isempty(changed), [label ': inputs unchanged'], ['changed inputs: ' mat2str(changed)]);
end

function finish()
[np, nf] = tally('counts');
printf('%d passed, %d failed\n', np, nf);
exit(double(nf > 0));
end

function record(passed, label, detail)
tally('count', passed);
if ~passed
  printf('FAIL: %s\n', label);
  if ~isempty(detail)
    printf('      %s\n', detail);
  end
end
end

function d = firstDifference(a, b)
if ~strcmp(class(a), class(b)) || ~isequal(size(a), size(b)) || ~isfloat(a) || ~isreal(a) || ~isreal(b)
  d = sprintf('got %s %s, expected %s %s', class(a), mat2str(size(a)), class(b), mat2str(size(b)));
  return;
end
i = find(snapshot(a(:)){3} ~= snapshot(b(:)){3}, 1);
if isempty(i)
  d = '';
else
  d = sprintf('element %d: got %.17g (%s), expected %.17g (%s)', i, a(i), num2hex(a(i)), ...
              b(i), num2hex(b(i)));
end
end

function varargout = tally(what, arg)
persistent np nf ids
switch what
  case 'reset'
    np = 0; nf = 0; ids = {};
  case 'count'
    np = np + arg; nf = nf + ~arg;
  case 'id'
    ids{end + 1} = arg;
  case 'ids'
    varargout = {unique(ids)};
  case 'counts'
    varargout = {np, nf};
end
end
