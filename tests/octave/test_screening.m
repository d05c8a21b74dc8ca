function test_screening(moduleDir, sourceDir, binaryDir) %#ok<INUSD>
% What a caller of the built screening module sees: stated values,
% agreement with a plain Octave evaluation of the zero-solution test, and
% every rejected call by identifier with the input left unchanged.
addpath(moduleDir);
T = harness();
T.ok(strcmp(which('screening'), fullfile(moduleDir, ['screening.' mexext])), ...
     'screening resolves to the built module');

statedValues(T);
againstPlainEvaluation(T);
rejectedCalls(T);

expect_documented_ids(T, 'screening', 'SCREENING  Entries of a stack');
T.finish();
end

function statedValues(T)
rand('state', 11);  randn('state', 11);
T.bits(screening(5 + rand(1, 1, 3), 0, 0), 0, 'p = 1 gives the 1-by-1 zero');
T.bits(screening(4 * rand(6, 6, 4) - 2, 1e6, 1e6), zeros(6), 'lambda1 = lambda2 = 1e6, |values| < 2: all zero');
T.bits(screening(zeros(4, 4, 0), 0.1, 0.2), zeros(4), 'K = 0 gives zeros(p)');
T.bits(screening(zeros(0, 0, 3), 0.1, 0.2), zeros(0), 'p = 0 gives the empty matrix');
T.bits(screening(1e300 * (rand(5, 5, 3) - 0.5), 0.1, Inf), zeros(5), 'lambda2 = Inf, finite values: all zero');
% Bounds that round: (0.1 - 0.6) + 0.6 is below 0.1, and with
% lambda2 = 2^60 the whole-vector bound is 0.
T.bits(screening([0 0; 0.1 0], 0.1, 0.6), [0 1; 1 0], 'K = 1, y = 0.1, lambda1 = 0.1, lambda2 = 0.6: marked');
S = zeros(2, 2, 3);
S(2, 1, :) = [0.5 0 0];
T.bits(screening(S, 1, 2^60), [0 1; 1 0], 'y = (0.5, 0, 0), lambda1 = 1, lambda2 = 2^60: marked');

for K = [1 2 5]
  % The whole-vector bound (1e6 - 1e30) + 1e30 is 0: marked exactly where
  % the layer sum is not zero. Small integers make zero sums common.
  S = randi([-2 2], 7, 7, K);
  T.bits(screening(S, 1e6, 1e30), marks(S, @(y) runningSum(y) ~= 0), ...
         sprintf('K = %d, lambda1 = 1e6, lambda2 = 1e30: marked where the sum is not zero', K));
  % Zero weights: marked exactly where a value is neither zero nor NaN.
  values = [0 0 0 -0 NaN NaN 1 -2 Inf];
  S = values(randi(numel(values), 7, 7, K));
  T.bits(screening(S, 0, 0), marks(S, @(y) any(y ~= 0 & ~isnan(y))), ...
         sprintf('K = %d, zero weights: marked where a value is neither zero nor NaN', K));
end

S = round(10 * randn(6, 6, 3)) / 10;
M = screening(S, 0.3, 0.2);
screening(S, 0.3, 0.2);
T.bits(ans, M, 'called with no output, the result lands in ans');
T.ok(nnz(M) > 0 && nnz(M) < 30, 'that case marks some pairs and not others');
U = S;
U(repmat(triu(true(6)), [1 1 3])) = NaN;  % upper triangle and diagonal are never read
T.bits(screening(U, 0.3, 0.2), M, 'only the part below the diagonal is read');
end

function againstPlainEvaluation(T)
weights = [0 0.1 0.2 0.3 0.5 1 Inf];
for seed = 1:300
  rand('state', seed);  randn('state', seed);
  p = randi([0 7]);
  K = randi(6);
  S = round(10 * randn(p, p, K)) / 10;  % a 0.1 grid puts sums on their bounds
  if rand < 0.3 && ~isempty(S)
    S(randi(numel(S))) = NaN;
  end
  l1 = weights(randi(numel(weights)));
  l2 = weights(randi(numel(weights)));
  if rand < 0.3
    l1 = rand;
  end
  snap = snapshot(S);
  label = sprintf('seed %d (p = %d, K = %d, lambda1 = %.17g, lambda2 = %.17g)', seed, p, K, l1, l2);
  T.bits(screening(S, l1, l2), marks(S, @(y) ~zeroIsOptimal(y, l1, l2)), label);
  T.unchanged({S}, {snap}, label);
end
end

function rejectedCalls(T)
randn('state', 5);
good = {randn(3, 3, 2), 0.1, 0.2};
cases = {
  'nargin', {}, 'no inputs'
  'nargin', good(1), '1 input'
  'nargin', good(1:2), '2 inputs'
  'nargin', [good {0}], '4 inputs'
};
for bad = {randn(3, 4, 2), randn(3, 4), randn(1, 3), randn(3, 3, 2, 2), randn(3, 3, 1, 2)}
  cases(end + 1, :) = {'notSquareStack', {bad{1}, 0.1, 0.2}, sprintf('S of size %s', mat2str(size(bad{1})))};
end
cases(end + 1, :) = {'tooLarge', {zeros(46341, 46341, 0), 0, 0}, 'p = 46341'};
cases(end + 1, :) = {'tooLarge', {zeros(0, 0, 2^31), 0, 0}, 'K = 2^31'};
for slot = 2:3
  for bad = {-1, -0.5, -Inf, NaN}
    args = good;
    args{slot} = bad{1};
    cases(end + 1, :) = {'badWeight', args, sprintf('input %d = %g', slot, bad{1})};
  end
end
expect_rejected(T, 'screening', cases, good);
expect_rejected(T, 'screening', wrong_types(good, {'S', 'lambda1', 'lambda2'}, 1), good);
end

% The indicator built from a per-entry predicate on the layer vector of
% every entry below the diagonal.
function M = marks(S, marked)
p = size(S, 1);
K = size(S, 3);
M = zeros(p);
for i = 1:p
  for k = i + 1:p
    if marked(reshape(S(k, i, :), 1, K))
      M(i, k) = 1;
      M(k, i) = 1;
    end
  end
end
end

function s = runningSum(y)
s = 0;
for t = 1:numel(y)
  s = s + y(t);
end
end

% The zero-solution test written out in its literal order: every run of
% consecutive layers, its sum against one lambda1 per layer plus one
% lambda2 per end with a neighbour outside. A comparison with NaN passes.
function ok = zeroIsOptimal(y, l1, l2)
K = numel(y);
ok = false;
s = 0;
b = l2;
for t = 1:K - 1  % runs from the first layer that stop before the last
  s = s + y(t);
  b = b + l1;
  if abs(s) > b, return; end
end
s = s + y(K);  % the whole vector
if abs(s) > (l1 - l2) + b, return; end
for first = 2:K - 1  % interior runs, each summed afresh
  for last = first:K - 1
    s = 0;
    for t = first:last
      s = s + y(t);
    end
    if abs(s) > (last - first + 1) * l1 + l2 * 2.0, return; end
  end
end
s = 0;
b = l2;
for t = K:-1:2  % runs that end at the last layer and start after the first
  s = s + y(t);
  b = b + l1;
  if abs(s) > b, return; end
end
ok = true;
end
