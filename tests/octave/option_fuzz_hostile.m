function h = option_fuzz_hostile(c, j)
% OPTION_FUZZ_HOSTILE  The J-th hostile variant of a valid call of the
% option fuzz loop: one argument or option replaced by a value it must refuse.
%
%   H = OPTION_FUZZ_HOSTILE(C, J) takes the case C of OPTION_FUZZ_CASE and,
%   from a random state of its own (C.seed, C.index and J decide it), puts
%   a hostile value in one slot: an option (given or not), lambda1, lambda2,
%   the data, or the option names themselves. The values are text of
%   several rows, text with a NUL, complex, sparse where storage matters,
%   cells, structs, function handles, NaN, Inf, negative, fractional, of the
%   wrong size or class, and values that break a rule of the option (names
%   twice, asymmetric or negative multipliers, a Start that is no fit or not
%   positive definite, SampleSizes that contradict the data). H has the
%   fields args (fused_precision(H.args{:}) must raise an error whose
%   identifier starts with fused_precision:), slot, name (text the message
%   must hold: the option or argument it names) and what (the value in words).
rand('twister', [c.seed, c.index, 100 + j]);
randn('state', [c.seed, c.index, 200 + j]);
pick = @(list) list{ceil(rand() * numel(list))};
[p, K] = deal(c.p, c.K);
args = c.args;
slots = {'Tolerance', 'MaxIterations', 'Parallel', 'Method', 'Missing', 'Fusion', 'Weights', ...
         'Standardize', 'Screening', 'Verbose', 'LowMemory', 'PenalizeDiagonal', 'PenaltyWeights', ...
         'Start', 'VariableNames', 'LayerNames', 'SampleSizes', 'lambda1', 'lambda2', 'data', 'names'};
slot = pick(slots);
% Values no option takes.
common = {
  ['ab'; 'cd'],                  'text of two rows'
  struct('value', 1),            'a struct'
  {1},                           'a cell'
  @sin,                          'a function handle'
  struct('a', {1, 2}),           'a struct array'
};
% Values a number takes as no number.
numeric = [common; {
  'abc',                         'text'
  ['1' char(0)],                 'text with a NUL'
  NaN,                           'NaN'
  1 + 2i,                        'a complex number'
  [1 2],                         'two numbers'
  sparse(NaN),                   'a sparse NaN'
  single(NaN),                   'a single NaN'
}];
flag = [numeric; {
  2,                             '2'
  -1,                            '-1'
  0.5,                           '0.5'
  'true',                        'the text true'
  int8(3),                       'int8 3'
  [true true],                   'two logicals'
}];
choice = [common; {
  [],                            'an empty array'
  '',                            'empty text'
  1,                             'a number'
  NaN,                           'NaN'
  {'chain'},                     'a name in a cell'
  'zzz',                         'an unknown name'
  char(0),                       'a NUL'
}];
name = slot;
switch slot
  case 'Tolerance'
    values = [numeric; {0, '0'; -1e-6, 'negative'; 1, '1'; 2, '2'; Inf, 'Inf'; -Inf, '-Inf'; [], 'an empty array'; ...
                        true, 'true'; int8(-1), 'int8 -1'; sparse(1e-6 + 1i), 'a sparse complex number'}];
  case 'MaxIterations'
    values = [numeric; {0, '0'; -1, '-1'; 2.5, '2.5'; Inf, 'Inf'; true, 'true'; 1e-300, '1e-300'; ...
                        int8(-5), 'int8 -5'}];
  case 'Parallel'
    values = [numeric; {0, '0'; -1, '-1'; 2.5, '2.5'; 1025, '1025'; Inf, 'Inf'; [], 'an empty array'}];
  case {'Method', 'Missing', 'Fusion'}
    own = struct('Method', 'newton', 'Missing', 'error', 'Fusion', 'chain').(slot);
    values = [choice; {[own char(0)], 'its name with a NUL'; [own ' '], 'its name with a blank'; ...
                       [own; own], 'its name in two rows'; double(own), 'its name as numbers'}];
  case 'Weights'
    values = [common; {-ones(1, K), 'negative'; zeros(1, K), 'zeros'; NaN(1, K), 'NaN'; Inf(1, K), 'Inf'; ...
                       ones(1, K + 1), 'one too many'; ones(2, K + 1), 'a matrix'; 1i * ones(1, K), 'complex'; ...
                       {'samples'}, 'a name in a cell'; 'sample', 'an unknown name'; ...
                       ['sqrt' char(0)], 'a name with a NUL'; ['equal'; 'equal'], 'a name in two rows'; ...
                       [], 'an empty array'; sparse(-ones(1, K)), 'sparse negative'; 'abc', 'text'}];
  case {'Standardize', 'Screening', 'Verbose', 'PenalizeDiagonal'}
    values = [flag; {[], 'an empty array'}];
  case 'LowMemory'
    values = flag;
  case 'PenaltyWeights'
    A = ones(p);
    A(1, 2) = 2;
    N = ones(p);
    N(2, 1) = NaN;
    N(1, 2) = NaN;
    values = [common; {-ones(p), 'negative'; N, 'NaN'; ones(p + 1), 'too large'; ones(p, p - 1), 'not square'; ...
                       ones(p, p, K + 1), 'one layer too many'; ones(p, p, K, 2), 'four dimensions'; A, 'asymmetric'; ...
                       1i * ones(p), 'complex'; sparse(ones(p)), 'sparse'; {ones(p)}, 'in a cell'; 'abc', 'text'; ...
                       int8(-ones(p)), 'int8 negative'; ones(1, p), 'a row'}];
    if rand() < 0.3
      % Inf on a penalised diagonal.
      D = ones(p);
      D(1, 1) = Inf;
      args = set_option(args, 'PenalizeDiagonal', true);
      values = {D, 'Inf on the diagonal, with PenalizeDiagonal'};
    end
  case 'Start'
    good = struct('Theta', repmat(eye(p), [1, 1, K]));
    negative = good;
    negative.Theta(:, :, K) = -eye(p);
    values = [{5, 'a number'; 'fit', 'text'; ['ab'; 'cd'], 'text of two rows'; {good}, 'a fit in a cell'; ...
               struct('theta', good.Theta), 'a struct without Theta'; [good, good], 'two fits'; ...
               @sin, 'a function handle'}; ...
              {struct('Theta', []), 'an empty Theta'; struct('Theta', ones(p + 1)), 'a Theta too large'; ...
               struct('Theta', NaN(p, p, K)), 'a NaN Theta'; struct('Theta', Inf(p, p, K)), 'an Inf Theta'; ...
               struct('Theta', 1i * good.Theta), 'a complex Theta'; negative, 'a negative definite layer'; ...
               struct('Theta', zeros(p, p, K)), 'a zero Theta'; ...
               struct('Theta', repmat(eye(p), [1, 1, K + 1])), 'one layer too many'; ...
               struct('Theta', {{eye(p)}}), 'a cell of one layer'; ...
               struct('Theta', {repmat({eye(p + 1)}, 1, K)}), 'a cell of layers too large'; ...
               struct('Theta', {repmat({'x'}, 1, K)}), 'a cell of text'; ...
               struct('Theta', 'abc'), 'a text Theta'; struct('Theta', {{}}), 'an empty cell Theta'}];
    if K == 1
      values(strcmp(values(:, 2), 'a cell of one layer'), :) = [];
    end
  case {'VariableNames', 'LayerNames'}
    n = p;
    if strcmp(slot, 'LayerNames')
      n = K;
    end
    names = arrayfun(@(i) sprintf('n%d', i), 1:n, 'UniformOutput', false);
    twice = names;
    twice{end} = names{1};
    blank = names;
    blank{1} = '  ';
    values = [{[names, {'extra'}], 'one name too many'; blank, 'a blank name'; 1:n, 'numbers'; ...
               [names(1:end - 1), {5}], 'a number among the names'; {names}, 'a cell in a cell'; ...
               struct('a', 1), 'a struct'; @sin, 'a function handle'; ...
               [names(1:end - 1), {['ab'; 'cd']}], 'a name of two rows'; true(1, n), 'logicals'}];
    if n > 1
      values(end + 1:end + 3, :) = {'abc', 'one name for many'; names(1:end - 1), 'one name too few'; ...
                                    twice, 'a name twice'};
    end
    if n > 2
      values(end + 1, :) = {char(names{1:end - 1}), 'a char matrix a row short'};
    end
  case 'SampleSizes'
    if strcmp(c.form, 'data')
      values = {c.nk + 1, 'other than the data''s rows'; [c.nk 5], 'one too many'; ...
                -c.nk, 'negative'; 'abc', 'text'; {c.nk}, 'in a cell'; c.nk + 0.5, 'fractional'};
    else
      values = [common; {[], 'an empty array'; c.nk(1:end - 1), 'one too few'; [c.nk 5], 'one too many'; ...
                         c.nk + 0.5, 'fractional'; ones(1, K), 'ones'; zeros(1, K), 'zeros'; -c.nk, 'negative'; ...
                         NaN(1, K), 'NaN'; Inf(1, K), 'Inf'; c.nk * 1i, 'complex'; 'abc', 'text'; ...
                         {c.nk}, 'in a cell'}];
    end
  case {'lambda1', 'lambda2'}
    values = [numeric; {-1, '-1'; -Inf, '-Inf'; [], 'an empty array'; sparse(-1), 'sparse -1'; ...
                        int8(-1), 'int8 -1'; true, 'true'}];
    if strcmp(slot, 'lambda1')
      values(end + 1, :) = {Inf, 'Inf'};
    end
  case 'data'
    [values, name] = hostile_data(c, pick);
  case 'names'
    [args, what, name] = hostile_names(args, pick);
    h = struct('args', {args}, 'slot', slot, 'name', name, 'what', what, 'mayPass', false);
    return;
end
at = ceil(rand() * size(values, 1));
[value, what] = values{at, :};
switch slot
  case 'lambda1'
    args{2} = value;
  case 'lambda2'
    args{3} = value;
  case 'data'
    args{1} = value;
  otherwise
    args = set_option(args, slot, value);
end
% A Start that is not positive definite is read only on the blocks that
% screening leaves (single variables are solved without it): it is refused
% there, and may pass where every variable is a block of its own.
mayPass = any(strcmp(what, {'a negative definite layer', 'a zero Theta'}));
h = struct('args', {args}, 'slot', slot, 'name', name, 'what', what, 'mayPass', mayPass);
end

function args = set_option(args, name, value)
  % ARGS with option NAME (any case) set to VALUE, added where missing.
  at = find(strcmpi(args(4:2:end), name), 1);
  if isempty(at)
    args(end + 1:end + 2) = {name, value};
  else
    args{3 + 2 * at} = value;
  end
end

function [values, name] = hostile_data(c, pick)
  % Data that no call may take, named as the message must name them.
  [p, K] = deal(c.p, c.K);
  k = ceil(K * rand());
  if strcmp(c.form, 'data')
    X = c.data;
    name = sprintf('X{%d}', k);
    values = {};
    bad = X;
    bad{k}(1, 1) = Inf;
    values(end + 1, :) = {bad, 'an Inf'};
    bad = X;
    bad{k}(1, 1) = 1i;
    values(end + 1, :) = {bad, 'a complex value'};
    bad = X;
    bad{k} = bad{k}(1, :);
    values(end + 1, :) = {bad, 'one sample'};
    bad = X;
    bad{k} = zeros(0, p);
    values(end + 1, :) = {bad, 'no sample'};
    bad = X;
    bad{k} = 'abc';
    values(end + 1, :) = {bad, 'text'};
    bad = X;
    bad{k} = {X{k}};
    values(end + 1, :) = {bad, 'a cell in the cell'};
    bad = X;
    bad{k} = struct('x', X{k});
    values(end + 1, :) = {bad, 'a struct'};
    bad = X;
    bad{k} = cat(3, X{k}, X{k});
    values(end + 1, :) = {bad, 'a 3-D layer'};
    bad = X;
    bad{k}(:, 2) = 7;
    values(end + 1, :) = {bad, 'a constant variable'};
    if ~c.pairwise
      bad = X;
      bad{k}(2, 1) = NaN;
      values(end + 1, :) = {bad, 'a NaN without Missing pairwise'};
    else
      bad = X;
      bad{k}(:, 1) = NaN;
      values(end + 1, :) = {bad, 'a variable with no value'};
    end
    if K > 1
      bad = X;
      bad{k} = bad{k}(:, 1:p - 1);
      values(end + 1, :) = {bad, 'a variable short'};
    end
  else
    S = c.data;
    name = 'S';
    values = {};
    bad = S;
    bad(1, 2, k) = bad(1, 2, k) + 1 + abs(bad(1, 2, k));
    values(end + 1, :) = {bad, 'asymmetric'};
    bad = S;
    bad(1, 1, k) = -bad(1, 1, k);
    values(end + 1, :) = {bad, 'a negative variance'};
    bad = S;
    bad([2, p + 1] + (k - 1) * p * p) = 2 * sqrt(S(1, 1, k) * S(2, 2, k));
    values(end + 1, :) = {bad, 'not positive semidefinite'};
    bad = S;
    bad(2, 2, k) = NaN;
    values(end + 1, :) = {bad, 'NaN'};
    bad = S;
    bad(1, 1, k) = Inf;
    values(end + 1, :) = {bad, 'Inf'};
    values(end + 1, :) = {S * (1 + 1i), 'complex'};
    values(end + 1, :) = {S(:, 1:p - 1, :), 'not square'};
    values(end + 1, :) = {cat(4, S, S), 'four dimensions'};
    values(end + 1, :) = {zeros(0, 0, K), 'empty'};
    bad = S;
    bad(2, :, k) = 0;
    bad(:, 2, k) = 0;
    values(end + 1, :) = {bad, 'a zero variance'};
  end
  if rand() < 0.2
    % Not data at all.
    [values, name] = deal(pick({{struct('X', 1), 'a struct'}, {@sin, 'a function handle'}, ...
                                {'abc', 'text'}, {['ab'; 'cd'], 'text of two rows'}}), 'first input');
    if rand() < 0.3
      [values, name] = deal({{}, 'an empty cell'}, 'X');
    end
  end
end

function [args, what, name] = hostile_names(args, pick)
  % The names of the options themselves.
  kind = pick({'number', 'unknown', 'rows', 'nul', 'cell', 'odd', 'twice'});
  switch kind
    case 'number'
      args(end + 1:end + 2) = {5, 1};
      what = 'a number as a name';
      name = 'option name';
    case 'unknown'
      args(end + 1:end + 2) = {'Tolerence', 1e-6};
      what = 'an unknown name';
      name = 'Tolerence';
    case 'rows'
      args(end + 1:end + 2) = {['Tolerance'; 'Tolerance'], 1e-6};
      what = 'a name of two rows';
      name = 'option name';
    case 'nul'
      args(end + 1:end + 2) = {['Tolerance' char(0)], 1e-6};
      what = 'a name with a NUL';
      name = 'Tolerance';
    case 'cell'
      args(end + 1:end + 2) = {{'Tolerance'}, 1e-6};
      what = 'a name in a cell';
      name = 'option name';
    case 'odd'
      args(end + 1) = {'Tolerance'};
      what = 'a name without a value';
      name = 'value';
    case 'twice'
      args(end + 1:end + 4) = {'Tolerance', 1e-6, 'TOLERANCE', 1e-7};
      if any(strcmpi(args(4:2:end - 4), 'Tolerance'))
        args(end - 1:end) = [];
      end
      what = 'a name given twice';
      name = 'Tolerance';
  end
end
