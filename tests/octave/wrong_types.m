function cases = wrong_types(good, names, arrays)
% WRONG_TYPES  Rejected calls with a wrong type in each slot, for EXPECT_REJECTED.
%   Replaces each argument of GOOD (named NAMES) by every wrong type in turn:
%   the first ARRAYS slots take arrays (NAME:notRealFullDouble), the others
%   scalars (NAME:notRealScalar); a logical ARRAYS marks the array slots. The fourth column of each row is the message
%   the gateway must give: the argument, what it got and what to pass instead,
%   with the argument's name as the caller writes it ($ in the tables).
arrayTypes = {
  % make the bad value from the good one, got, pass
  @single,                      'single',                'double($)'
  @int32,                       'int32',                 'double($)'
  @(a) a > 0,                   'logical',               'double($)'
  @(a) a + 1i,                  'complex double',        'real($)'
  @(a) single(a) + 1i,          'complex single',        'double(real($))'
  @(a) sparse(a(:, :, 1)),      'sparse double',         'full($)'
  @(a) sparse(a(:, :, 1) + 1i), 'complex sparse double', 'full(real($))'
  @(a) sparse(a(:, :, 1) > 0),  'sparse logical',        'double(full($))'
  @(a) char(65 + 0 * a),        'char',                  'numbers, not text (str2num($) reads numbers written as text)'
  @(a) {a},                     'cell',                  'the array the cell holds, ${1}'
  @(a) {a, a},                  'cell',                  'one array, not a cell (cell2mat($) joins a cell of numbers)'
  @(a) struct('v', a),          'struct',                'the field that holds the numbers, $.<field>'
  @(a) @sin,                    'function_handle',       'a real, full double array'
};
scalarTypes = {
  % the bad value, got, pass
  [1 2],          '1-by-2 double',  'one value, such as $(1)'
  int8([1; 2]),   '2-by-1 int8',    'one value, such as $(1)'
  [true false],   '1-by-2 logical', 'one value, such as double($(1))'
  1 + 2i,         'complex double', 'real($)'
  'a',            'char',           'a number, not text (str2double($) reads a number written as text)'
  '0.5',          '1-by-3 char',    'a number, not text (str2double($) reads a number written as text)'
  [],             '0-by-0 double',  'a single real number, not an empty array'
  true,           'logical',        'double($)'
  {1},            'cell',           'the number the cell holds, ${1}'
  {1, 2},         '1-by-2 cell',    'a single real number'
  struct(),       'struct',         'a single real number'
};
cases = cell(0, 4);
for slot = 1:numel(names)
  if (islogical(arrays) && arrays(slot)) || (~islogical(arrays) && slot <= arrays)
    table = arrayTypes;
    kind = 'a real, full double array';
    id = 'notRealFullDouble';
  else
    table = scalarTypes;
    kind = 'a real numeric scalar';
    id = 'notRealScalar';
  end
  for j = 1:size(table, 1)
    [make, got, hint] = table{j, :};
    if isa(make, 'function_handle')
      bad = make(good{slot});
    else
      bad = make;
    end
    text = sprintf('%s (input %d) must be %s; got %s: pass %s.', names{slot}, slot, kind, got, ...
                   strrep(hint, '$', names{slot}));
    args = good;
    args{slot} = bad;
    cases(end + 1, :) = {id, args, sprintf('%s as %s', names{slot}, got), text};
  end
end
end
