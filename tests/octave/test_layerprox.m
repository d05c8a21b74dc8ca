function test_layerprox(moduleDir, sourceDir, binaryDir) %#ok<INUSD>
% What a caller of the built layerprox module sees: both call forms, stated
% values, agreement with a plain Octave evaluation for one and two layers,
% and every rejected call by identifier with all inputs left unchanged.
addpath(moduleDir);
T = harness();
T.ok(strcmp(which('layerprox'), fullfile(moduleDir, ['layerprox.' mexext])), ...
     'layerprox resolves to the built module');

statedValues(T);
callForms(T);
countsAndShapes(T);
nonWholeIndices(T);
rejectedCalls(T);

expect_documented_ids(T, 'layerprox', 'LAYERPROX  Fused-lasso proximal step');
T.finish();
end

% One entry (zero-based row 1, column 0) of a p = 2 stack, its mirror and the
% diagonals, as the caller reads them.
function statedValues(T)
a = 2^-52;
cases = {
  % layer vector y, lambda1, lambda2, expected result x (one value per layer)
  [0.1 0.2],            0,   0.3,  [0.15000000000000002 0.15000000000000002]  % closed form, not the chain
  [3 1],                0,   1,    [2 2]                                      % tie: merged
  [1.0 -0.4],           0,   0.7,  [0.30000000000000004 0.29999999999999993]
  [1 2],                0.1, Inf,  [1.4 1.4]
  [1e308 1e308],        0,   0,    [Inf Inf]
  [NaN 1],              0,   0.2,  [0 0]
  0.1,                  0,   0.7,  0.09999999999999998                        % single p-by-p layer: K = 1
  1e-20,                0,   1,    0
  -0.3,                 Inf, 0,    0
  [0.1 0.1 0.1],        0,   0.3,  [0.09999999999999999 0.09999999999999999 0.09999999999999999]
  [1 2 3],              0,   1e6,  1.9999999999417923 * [1 1 1]
  [1 2 3],              0,   1e16, [1.5 1.5 1.5]
  [1 2 3],              0,   1e17, [-4 -4 -4]
  [1 2 3],              0,   Inf,  [0 0 0]
  [1e-20 2e-20 -1e-20], 0,   1,    -5.551115123125783e-17 * [1 1 1]
  [0.1 0 0.3 0],        0,   0.1,  [0.10000000000000002 0.10000000000000002 0.10000000000000002 0.09999999999999999]
  [1+a 1-a 1-a 1],      0,   a,    [1 0.9999999999999999 0.9999999999999999 0.9999999999999999]
  [-1 0 1 NaN],         0.1, 0.5,  [-0.4 0 0 0]
  [-1.5 -1.1 2.7 -2.9 -0.9 0.7], 0.8, 1.6, [0 0 0 0 -0.09999999999999998 -0.09999999999999998]
};
for c = 1:size(cases, 1)
  [y, l1, l2, x] = cases{c, :};
  K = numel(y);
  Y = zeros(2, 2, K);
  Y(2, 1, :) = y;
  Y(1, 1, :) = 5;  % diagonals come from Y
  X = 7 * ones(2, 2, K);
  E = repmat([5 0; 0 0], [1 1 K]);
  E(2, 1, :) = x;
  E(1, 2, :) = x;
  label = sprintf('stated value %d (K = %d, lambda1 = %g, lambda2 = %g)', c, K, l1, l2);
  T.bits(layerprox(X, Y, 0, 1, l1, l2, 1), E, [label ', output form']);
  layerprox(X, Y, 0, 1, l1, l2, 1);
  T.bits(X, E, [label ', in place']);
end
end

% Random stacks with one or two layers against a plain evaluation, in both
% call forms and with X and Y the same variable.
function callForms(T)
for seed = 1:150
  rand('state', seed);  randn('state', seed);
  p = randi(6);
  K = randi(2);
  [X, Y, U, V, l1, l2, n] = randomCall(p, K);
  args = {X, Y, U, V, l1, l2, n};
  label = sprintf('seed %d (p = %d, K = %d, lambda1 = %.17g, lambda2 = %.17g, n = %g)', seed, p, K, l1, l2, n);
  snaps = cellfun(@snapshot, args, 'UniformOutput', false);
  E = plainApply(X, Y, U, V, l1, l2, n, false);

  Z = layerprox(args{:});
  T.bits(Z, E, [label ': output form']);
  T.unchanged(args, snaps, [label ': output form']);

  Xp = privateCopy(X);
  layerprox(Xp, Y, U, V, l1, l2, n);
  T.bits(Xp, E, [label ': in place']);
  T.unchanged(args, snaps, [label ': in place on a private copy']);

  % Same variable twice: the output form steps a copy and reads the
  % untouched source; in place, later pairs see the writes of earlier ones.
  A = X;
  Z = layerprox(A, A, U, V, l1, l2, n);
  T.bits(Z, plainApply(X, X, U, V, l1, l2, n, false), [label ': Z = layerprox(A, A, ...)']);
  Xp = privateCopy(X);
  layerprox(Xp, X, U, V, l1, l2, n);
  T.bits(Z, Xp, [label ': Z = layerprox(A, A, ...) equals the in-place call on a private copy']);
  T.bits(A, X, [label ': Z = layerprox(A, A, ...) leaves A unchanged']);
  A = privateCopy(X);
  layerprox(A, A, U, V, l1, l2, n);
  T.bits(A, plainApply(X, X, U, V, l1, l2, n, true), [label ': layerprox(A, A, ...) in place']);
end
% With lambda2 = 0 and no NaN, every layer count gives the element-wise shrinkage.
for seed = 1:40
  rand('state', seed);  randn('state', seed);
  p = randi(5);
  K = 2 + randi(5);
  [X, Y, U, V, l1, ~, n] = randomCall(p, K);
  Y(isnan(Y)) = 0.3;  % a NaN zeroes the rest of its open segment, not only itself
  T.bits(layerprox(X, Y, U, V, l1, 0, n), plainApply(X, Y, U, V, l1, 0, n, false), ...
         sprintf('seed %d, K = %d, lambda2 = 0: element-wise shrinkage (lambda1 = %.17g)', seed, K, l1));
end
end

function countsAndShapes(T)
randn('state', 7);
X = randn(4, 4, 3);
Y = randn(4, 4, 3);
U = [0 2 1];
V = [1 3 3];
mask = repmat(logical(eye(4)), [1 1 3]);
E = X;
E(mask) = Y(mask);
T.bits(layerprox(X, Y, U, V, 0.1, 0.2, 0), E, 'n = 0 only refreshes the diagonals');
two = layerprox(X, Y, U, V, 0.1, 0.2, 2);
T.bits(layerprox(X, Y, U, V, 0.1, 0.2, 2.9), two, 'n = 2.9 processes two pairs');
T.ok(~isequal(two, layerprox(X, Y, U, V, 0.1, 0.2, 3)), 'a third pair would have changed the result');
T.bits(layerprox(X, Y, U, V, int32(0), single(0.5), uint8(2)), layerprox(X, Y, U, V, 0, 0.5, 2), ...
       'integer and single scalars are read as doubles');
T.bits(layerprox(X, [Y(:); NaN], U, V, 0.1, 0.2, 3), layerprox(X, Y, U, V, 0.1, 0.2, 3), ...
       'a longer Y is read only up to p*p*K');

empty = zeros(3, 3, 0);
T.bits(layerprox(empty, empty, [0 1], [1 2], 0.1, 0.2, 2), empty, 'K = 0: output form');
layerprox(empty, empty, [0 1], [1 2], 0.1, 0.2, 2);
T.bits(empty, zeros(3, 3, 0), 'K = 0: in place');
T.bits(layerprox(zeros(0, 0), zeros(0, 0), [], [], 0, 0, 0), zeros(0, 0), 'p = 0, n = 0');
T.bits(layerprox(zeros(46340, 46340, 0), [], [], [], 0, 0, 0), zeros(46340, 46340, 0), ...
       'p = 46340, the largest layer, is accepted');
% Nothing to solve: the largest layer count must not make the module reserve
% scratch memory for it (2^31-1 layer vectors would exhaust the machine).
huge = zeros(0, 0, 2^31 - 1);
T.bits(layerprox(huge, [], [], [], 0, 0, 0), huge, 'K = 2^31-1 with nothing to do');

% In place, the result is written into X's storage, which B = X shares.
X = randn(4, 4, 3);
E = layerprox(X, Y, U, V, 0.1, 0.2, 3);
B = X;
layerprox(X, Y, U, V, 0.1, 0.2, 3);
T.bits(X, E, 'in place: X holds the result');
T.bits(B, E, 'in place: a variable sharing X''s storage sees the result too');
end

% The combined position is truncated, not each index.
function nonWholeIndices(T)
cases = {
  % p, u, v, zero-based positions g (gathered and written) and h (written)
  4, 0.75, 0.2,  3, 1
  4, 0.5,  0.5,  2, 2
  3, -0.5, 1,    0, 2
  3, 1.99, 2,    7, 7
};
for c = 1:size(cases, 1)
  [p, u, v, g, h] = cases{c, :};
  randn('state', c);
  X = randn(p, p);
  Y = randn(p, p);
  E = X;
  E(g + 1) = Y(g + 1);  % K = 1 and no weights: the gathered value itself
  E(h + 1) = Y(g + 1);
  E(logical(eye(p))) = Y(logical(eye(p)));
  T.bits(layerprox(X, Y, u, v, 0, 0, 1), E, sprintf('p = %d, (u, v) = (%g, %g) writes positions %d and %d', p, u, v, g, h));
end
end

function rejectedCalls(T)
randn('state', 3);
good = {randn(3, 3, 2), randn(3, 3, 2), [0 1], [1 2], 0.1, 0.2, 2};
X = good{1};
cases = {};
for k = 0:6
  cases(end + 1, :) = {'nargin', good(1:k), sprintf('%d inputs', k)};
end
for bad = {randn(3, 4, 2), randn(3, 4), randn(1, 3), randn(3, 3, 2, 2), randn(3, 3, 1, 2)}
  cases(end + 1, :) = {'notSquareStack', replaced(good, 1, bad{1}), sprintf('X of size %s', mat2str(size(bad{1})))};
end
% Empty stacks keep the size limits cheap to reach: p*p below 2^31, K below 2^31.
cases(end + 1, :) = {'tooLarge', {zeros(46341, 46341, 0), [], [], [], 0, 0, 0}, 'p = 46341'};
cases(end + 1, :) = {'tooLarge', {zeros(0, 0, 2^31), [], [], [], 0, 0, 0}, 'K = 2^31'};
for bad = {randn(3, 3), randn(17, 1), []}
  cases(end + 1, :) = {'sourceTooSmall', replaced(good, 2, bad{1}), sprintf('Y with %d elements', numel(bad{1}))};
end
for slot = 5:6
  for bad = {-1, -0.5, -Inf, NaN}
    cases(end + 1, :) = {'badWeight', replaced(good, slot, bad{1}), sprintf('input %d = %g', slot, bad{1})};
  end
end
for bad = {-1, -0.5, NaN, Inf, -Inf}
  cases(end + 1, :) = {'badCount', replaced(good, 7, bad{1}), sprintf('n = %g', bad{1})};
end
cases(end + 1, :) = {'countExceedsIndices', replaced(good, 7, 3), 'n = 3 with two pairs'};
cases(end + 1, :) = {'countExceedsIndices', replaced(good, 7, 1e30), 'n = 1e30'};
cases(end + 1, :) = {'countExceedsIndices', replaced(good, 7, 2^64), 'n = 2^64'};
cases(end + 1, :) = {'countExceedsIndices', replaced(good, 3, 0), 'U shorter than n'};
cases(end + 1, :) = {'countExceedsIndices', replaced(good, 4, 1), 'V shorter than n'};
% The second of two pairs is bad; pairs beyond n are never looked at.
% (3, 0), (0, 3), (-1, 2) and (2, -1) put one position exactly on a bound.
for bad = [3 0; 0 3; -1 2; 2 -1; NaN 0; 0 NaN; -1 0; 0 -1; 2 3; Inf 0; 0.5 2.9]'
  cases(end + 1, :) = {'badIndex', {X, X, [0 bad(1)], [1 bad(2)], 0.1, 0.2, 2}, sprintf('pair (%g, %g)', bad)};
end
cases(end + 1, :) = {'badIndex', {zeros(0, 0), zeros(0, 0), 0, 0, 0, 0, 1}, 'p = 0 with one pair'};
T.bits(layerprox(X, X, [0 1 NaN], [1 2 9], 0.1, 0.2, 2.5), layerprox(X, X, [0 1], [1 2], 0.1, 0.2, 2), ...
       'pairs beyond n are not checked');

expect_rejected(T, 'layerprox', cases, good);
expect_rejected(T, 'layerprox', wrong_types(good, {'X', 'Y', 'U', 'V', 'lambda1', 'lambda2', 'n'}, 4), good);
end

function args = replaced(args, slot, value)
args{slot} = value;
end

% A copy with storage of its own, bits unchanged (B = A shares A's storage).
function B = privateCopy(A)
B = A;
if ~isempty(B)
  B(1) = B(1);
end
end

% A random call with whole and non-whole indices in range, ties made likely
% by values on a 0.1 grid, a count that may carry a fraction, and unchecked
% garbage beyond the first n pairs.
function [X, Y, U, V, l1, l2, n] = randomCall(p, K)
grid = @(varargin) round(10 * randn(varargin{:})) / 10;
X = grid(p, p, K);
Y = grid(p, p, K);
if rand < 0.3
  Y(randi(numel(Y))) = NaN;
end
if rand < 0.3
  Y = [Y(:); grid(3, 1)];  % only the first p*p*K elements are read
end
weights = [0 0.1 0.2 0.3 0.5 1 rand Inf];
l1 = weights(randi(numel(weights) - 1));  % Inf sparsity makes every result 0: keep it rare
if rand < 0.05
  l1 = Inf;
end
l2 = weights(randi(numel(weights)));
n = randi([0 8]);
U = randi([0 p - 1], 1, n);
V = randi([0 p - 1], 1, n);
fractional = rand(1, n) < 0.2;
U(fractional) = (p - 1) * rand(1, nnz(fractional));
if rand < 0.3
  U = [U NaN];
  V = [V 1e9];
end
if rand < 0.3
  n = n + 0.75;
end
end

% The sweep written out plainly for K = 1 and K = 2 (and lambda2 = 0 for
% any K). With aliased, the source is the target itself.
function X = plainApply(X, Y, U, V, l1, l2, n, aliased)
p = size(X, 1);
K = size(X, 3);
f = p * p;
layers = f * (0:K - 1);
for i = 1:fix(n)
  g = fix(p * U(i) + V(i));
  h = fix(p * V(i) + U(i));
  if aliased
    y = X(g + 1 + layers);
  else
    y = Y(g + 1 + layers);
  end
  if K == 2
    x = twoLayers(y, l2, l1);
  elseif K == 1
    x = soft((y - l2) + l2, l1);
  elseif l2 == 0
    x = soft(y, l1);
  else
    error('plainApply:unsupported', 'no plain evaluation for K = %d with lambda2 > 0', K);
  end
  X(g + 1 + layers) = x;
  X(h + 1 + layers) = x;
end
if ~aliased
  for k = 0:K - 1
    d = f * k + (0:p - 1) * (p + 1) + 1;
    X(d) = Y(d);
  end
end
end

function x = twoLayers(y, l2, l1)
t = l2 * 2.0;
if y(1) > y(2) + t
  x = [y(1) - l2, y(2) + l2];
elseif y(2) > y(1) + t
  x = [y(1) + l2, y(2) - l2];
else
  m = (y(1) + y(2)) * 0.5;
  x = [m m];
end
x = soft(x, l1);
end

function w = soft(v, t)
w = zeros(size(v));  % +0.0 where neither strict comparison holds, NaN included
up = v > t;
w(up) = v(up) - t;
down = ~up & (-t > v);
w(down) = v(down) + t;
end
