function test_datascreen(moduleDir, sourceDir, binaryDir) %#ok<INUSD>
% What a caller of the built datascreen module sees: the blocks, pairs and
% largest useful lambda1 that screening and component_labels give on the
% weighted stack formed in Octave in the module's order, bit for bit; the
% smallest lambda2 that joins no blocks, as fusionbound's pair thresholds
% and screening give it on that stack; the
% same blocks from the toolbox's own covariance stack away from ties; and
% every rejected call by identifier with the input left unchanged.
addpath(fullfile(sourceDir, 'toolbox', 'private'));  % component_labels, covariance_stack
addpath(fullfile(sourceDir, 'toolbox'));
addpath(moduleDir);
T = harness();
T.ok(strcmp(which('datascreen'), fullfile(moduleDir, ['datascreen.' mexext])), ...
     'datascreen resolves to the built module');

againstScreening(T);
lambda2max(T);
againstToolboxStack(T);
statedValues(T);
rejectedCalls(T);

expect_documented_ids(T, 'datascreen', 'DATASCREEN  Screening blocks');
T.finish();
end

% Layers of data over modules of correlated variables (see make_data).
function againstScreening(T)
% p, n per layer, standardize, threads, lambda2 as a share of the values
cases = {
  2,   [3 4],          false, 1, 0
  9,   [5 6 7],        true,  2, 0.1
  60,  [20 25 30 15],  false, 1, 0
  129, [12 30],        true,  3, 0.02
  200, [30 20 25 40],  true,  4, 0
  300, [15 25 20],     false, 2, 0.05
  150, 10 * ones(1, 9), false, 3, 0.01
};
for c = 1:size(cases, 1)
  [p, n, standardize, threads, share] = cases{c, :};
  X = make_data(p, n, 40 + c);
  K = numel(n);
  w = n;
  if mod(c, 2) == 0
    w = linspace(0.5, 2, K);
  end
  Y = literal_stack(X, w, standardize);
  typical = max(abs(Y(:)));
  lambda2 = share * typical;
  label = sprintf('p = %d, K = %d, standardize = %d, threads = %d, lambda2 = %g', p, K, standardize, threads, lambda2);

  % The largest useful lambda1: the run formula of fused_precision_path,
  % then up the doubles until screening marks nothing.
  want = largest_run_value(Y, lambda2);
  while any(any(screening(Y, want, lambda2)))
    want = want + eps(want);
  end
  snaps = {snapshot(X), snapshot(w)};
  m = datascreen(X, w, 'lambda1max', lambda2, standardize, threads);
  T.bits(m, want, [label ': lambda1max']);
  T.unchanged({X, w}, snaps, [label ': lambda1max']);
  T.ok(~any(any(screening(Y, m, lambda2))) && (p < 2 || any(any(screening(Y, m * (1 - 1e-9), lambda2)))), ...
       [label ': nothing marked at lambda1max, something just below']);

  % Shares of lambda1max, and pairs' own values, where a pair sits on its
  % bound and its last bits decide.
  v = sort(pair_values(Y, lambda2), 'descend');
  ties = v(min(numel(v), [1 5 20 100]));
  for lambda1 = [[0.9 0.5 0.25 0] * m, max(ties(:).', 0)]
    M = screening(Y, lambda1, lambda2);
    [labels0, blocks0] = component_labels(M);
    [i, j] = find(triu(M, 1));
    [labels, nblocks, pairs] = datascreen(X, w, lambda1, lambda2, standardize, threads);
    what = sprintf('%s, lambda1 = %.17g', label, lambda1);
    T.bits(labels, labels0, [what ': labels']);
    T.bits(nblocks, numel(blocks0), [what ': number of blocks']);
    T.bits(pairs, [i j], [what ': marked pairs']);
    [~, order] = sort(labels);  % the help's way to the variable lists
    T.bits(mat2cell(order, 1, accumarray(labels(:), 1).'), blocks0, [what ': blocks as the help lists them']);
    [labels2, nblocks2] = datascreen(X, w, lambda1, lambda2, standardize);
    T.bits({labels2, nblocks2}, {labels, nblocks}, [what ': one thread, two outputs']);
  end
end
end

% 'lambda2max' with the blocks at the fusion bound: fusionbound's largest
% chain threshold at C = 0 over the pairs between them, bit for bit;
% screening joins none of them just above it and some just below. Without
% labels every pair counts; with one label, none.
function lambda2max(T)
cases = {
  9,   [5 6 7],         true,  2
  60,  [20 25 30 15],   false, 1
  129, [12 30 20],      true,  3
  150, 10 * ones(1, 6), false, 2
};
for c = 1:size(cases, 1)
  [p, n, standardize, threads] = cases{c, :};
  X = make_data(p, n, 70 + c);
  w = n;
  Y = literal_stack(X, w, standardize);
  K = numel(n);
  bound = 2 * sum(max(reshape(Y(repmat(logical(eye(p)), [1 1 K])), p, K), [], 1));
  v = sort(pair_values(Y, bound), 'descend');
  lambda1 = v(min(numel(v), 10)) * (1 + 2^-20);  % clear of a pair's own tie
  labels = component_labels(screening(Y, lambda1, bound));
  label = sprintf('p = %d, K = %d, standardize = %d, %d blocks', p, K, standardize, max(labels));
  Tp = fusionbound('pairs', Y, zeros(p), lambda1, struct());
  between = bsxfun(@ne, labels(:), labels(:).');
  want = max([0; Tp(between)]);
  snaps = {snapshot(X), snapshot(w), snapshot(labels)};
  m = datascreen(X, w, lambda1, 'lambda2max', standardize, threads, labels);
  T.bits(m, want, [label ': lambda2max is the largest threshold between the blocks']);
  T.unchanged({X, w, labels}, snaps, [label ': lambda2max']);
  joins = @(l2) any(any(screening(Y, lambda1, l2) & between));
  T.ok(m > 0 && ~joins(m * (1 + 1e-12)) && joins(m * (1 - 1e-6)), ...
       [label ': screening joins no blocks just above lambda2max, some just below']);
  T.bits(datascreen(X, w, lambda1, 'lambda2max', standardize, threads), max(max(Tp)), ...
         [label ': without labels, every pair counts']);
  T.bits(datascreen(X, w, lambda1, 'lambda2max', standardize, threads, 7 * ones(1, p)), 0, ...
         [label ': one label, nothing between']);
end
end

% fused_precision's own stack (Octave's mean and X'*X, symmetrised, scaled
% as Standardize scales it) differs from the module's only in the last bits:
% at a lambda1 midway between two distinct pair values the blocks agree.
function againstToolboxStack(T)
for standardize = [false true]
  n = [40 30 50];
  X = make_data(250, n, 7 + standardize);
  [S, nk] = covariance_stack('test', X, []);
  if standardize
    for k = 1:numel(n)
      s = sqrt(diag(S(:, :, k)));
      S(:, :, k) = S(:, :, k) ./ (s * s.');
    end
  end
  Y = bsxfun(@times, S, reshape(nk, 1, 1, []));
  v = sort(pair_values(Y, 0), 'descend');
  gaps = find(v(1:end - 1) - v(2:end) > 1e-6 * v(1));
  pick = gaps(find(gaps > 50, 1));
  lambda1 = (v(pick) + v(pick + 1)) / 2;
  [labels0, blocks0] = component_labels(screening(Y, lambda1, 0));
  [labels, nblocks] = datascreen(X, nk, lambda1, 0, standardize);
  T.ok(isequal(labels, labels0) && nblocks == numel(blocks0) && nblocks > 1 && nblocks < 250, ...
       sprintf('standardize = %d: the toolbox stack gives the same %d blocks', standardize, nblocks));
end
end

function statedValues(T)
X = make_data(40, [10 12], 3);
w = [10 12];
[labels, nblocks, pairs] = datascreen(X, w, Inf, 0);
T.bits({labels, nblocks, pairs}, {1:40, 40, zeros(0, 2)}, 'lambda1 = Inf: every variable its own block');
[labels, nblocks] = datascreen(X, w, 0, Inf);
T.bits({labels, nblocks}, {1:40, 40}, 'lambda2 = Inf: every variable its own block');
T.bits(datascreen(X, w, 'lambda1max', Inf), 0, 'lambda2 = Inf: lambda1max is 0');
[labels, nblocks, pairs] = datascreen(X, w, 0, 0);
T.bits({labels, nblocks, size(pairs, 1)}, {ones(1, 40), 1, 40 * 39 / 2}, 'zero weights: every pair marked');
[labels, nblocks, pairs] = datascreen({randn(5, 1), randn(6, 1)}, w, 0, 0);
T.bits({labels, nblocks, pairs}, {1, 1, zeros(0, 2)}, 'p = 1: one block, no pair');
[labels, nblocks, pairs] = datascreen({zeros(5, 0)}, 1, 0, 0);
T.bits({labels, nblocks, pairs}, {zeros(1, 0), 0, zeros(0, 2)}, 'p = 0: no variable, no block');
T.bits(datascreen({zeros(5, 0)}, 1, 'lambda1max', 0), 0, 'p = 0: lambda1max is 0');
labels = datascreen(X', [1 1], 1, 0);  % X as a column of layers
datascreen(X', [1; 1], 1, 0);  % weights as a column
T.bits(ans, labels, 'called with no output, the labels land in ans');
end

function rejectedCalls(T)
X = make_data(6, [5 4], 9);
good = {X, [5 4], 0.5, 0.1};
cases = {
  'nargin', {}, 'no inputs'
  'nargin', good(1:3), '3 inputs'
  'nargin', [good {false, 1, 2}], '7 inputs without lambda2max'
  'nargin', [good(1:3) {'lambda2max', false, 1, 1:6, 1}], '8 inputs'
  'badMode', [good(1:3) {'lambda2Max'}], 'lambda2 ''lambda2Max'''
  'badLabels', [good(1:3) {'lambda2max', false, 1, 1:5}], 'labels of 5 for 6 variables'
  'badLabels', [good(1:3) {'lambda2max', false, 1, [1:5 1.5]}], 'labels not whole'
  'badLabels', [good(1:3) {'lambda2max', false, 1, [1:5 NaN]}], 'labels with NaN'
  'badLabels', [good(1:3) {'lambda2max', false, 1, ones(2, 3)}], 'labels a matrix'
  'notRealFullDouble', [good(1:3) {'lambda2max', false, 1, int32(1:6)}], 'labels int32'
  'notCell', [{X{1}} good(2:4)], 'X a matrix'
  'notCell', [{{}} good(2:4)], 'X an empty cell'
  'notCell', [{reshape([X X], 2, 2)} good(2:4)], 'X a 2-by-2 cell'
  'notRealFullDouble', [{{int32(X{1}), X{2}}} good(2:4)], 'X{1} int32'
  'notRealFullDouble', [{{X{1}, sparse(X{2})}} good(2:4)], 'X{2} sparse'
  'notRealFullDouble', [{{X{1} + 1i, X{2}}} good(2:4)], 'X{1} complex'
  'notRealFullDouble', [{{X{1}, {X{2}}}} good(2:4)], 'X{2} a cell'
  'notMatrix', [{{X{1}, cat(3, X{2}, X{2})}} good(2:4)], 'X{2} 3-D'
  'pMismatch', [{{X{1}, X{2}(:, 1:5)}} good(2:4)], 'X{2} with 5 columns'
  'tooFewSamples', [{{X{1}, X{2}(1, :)}} good(2:4)], 'X{2} with 1 row'
  'nonFinite', [{{X{1}, [X{2}(1:3, :); NaN(1, 6)]}} good(2:4)], 'X{2} with NaN'
  'nonFinite', [{{X{1} + [zeros(4, 6); 0 0 Inf 0 0 0], X{2}}} good(2:4)], 'X{1} with Inf'
  'badWeights', [good(1) {[5 4 3]} good(3:4)], 'w with 3 weights'
  'badWeights', [good(1) {[5 0]} good(3:4)], 'w with a zero'
  'badWeights', [good(1) {[-1 4]} good(3:4)], 'w negative'
  'badWeights', [good(1) {[5 Inf]} good(3:4)], 'w infinite'
  'badMode', [good(1:2) {'lambda1Max'} good(4)], 'lambda1 ''lambda1Max'''
  'badMode', [good(1:2) {'largest'} good(4)], 'lambda1 ''largest'''
  'badStandardize', [good {2}], 'standardize = 2'
  'badStandardize', [good {'yes'}], 'standardize ''yes'''
  'badStandardize', [good {[true true]}], 'standardize [true true]'
  'badThreads', [good {false, 0}], 'threads = 0'
  'badThreads', [good {false, 1.5}], 'threads = 1.5'
  'badThreads', [good {false, 2000}], 'threads = 2000'
  'badThreads', [good {false, 'x'}], 'threads ''x'''
  'zeroVariance', [{{X{1}, [X{2}(:, 1:5), 3 * ones(4, 1)]}} good(2:4) {true}], 'a constant variable, standardised'
  'notRepresentable', [{{X{1} * 1e160, X{2}}} good(2:4)], 'data near 1e160'
};
for slot = [3 4]
  for bad = {-1, -0.5, -Inf, NaN}
    args = good;
    args{slot} = bad{1};
    cases(end + 1, :) = {'badWeight', args, sprintf('input %d = %g', slot, bad{1})};
  end
end
expect_rejected(T, 'datascreen', cases, good, 3);
% Wrong types for w, lambda1 and lambda2 (text as either is badMode, above).
% wrong_types makes its bad values from a numeric first argument; its rows
% for X are dropped and the others get the cell back.
typed = wrong_types([X(1) good(2:4)], {'X', 'w', 'lambda1', 'lambda2'}, logical([1 1 0 0]));
keep = ~strncmp(typed(:, 3), 'X as', 4) & ~(strncmp(typed(:, 3), 'lambda', 6) & ...
                                             ~cellfun(@isempty, strfind(typed(:, 3), 'char')));
typed = typed(keep, :);
for r = 1:size(typed, 1)
  typed{r, 2}{1} = X;
end
expect_rejected(T, 'datascreen', typed, good, 3);
% The lambda1max and lambda2max forms have one output.
T.error('datascreen:nargout', @() twoOutputs(good), 'lambda1max with 2 outputs');
T.error('datascreen:nargout', @() twoOutputs2(good), 'lambda2max with 2 outputs');
% A constant variable is fine without standardising.
C = {X{1}, [X{2}(:, 1:5), 3 * ones(4, 1)]};
T.ok(numel(datascreen(C, [5 4], 0.5, 0.1)) == 6, 'a constant variable without standardising is accepted');
end

function twoOutputs(good)
[a, b] = datascreen(good{1:2}, 'lambda1max', good{4}); %#ok<ASGLU>
end

function twoOutputs2(good)
[a, b] = datascreen(good{1:3}, 'lambda2max'); %#ok<ASGLU>
end

% Layers of samples over modules of 1 to 8 variables that share a factor per
% sample, with offsets and scales per variable; a seeded fixture.
function X = make_data(p, n, seed)
randn('state', seed);
rand('state', seed);
sizes = [];
while sum(sizes) < p
  sizes(end + 1) = randi(8); %#ok<AGROW>
end
module = repelem(1:numel(sizes), sizes);
module = module(1:p);
loading = randn(1, p);
offset = 10 * randn(1, p);
spread = 10 .^ (2 * rand(1, p) - 1);
X = cell(1, numel(n));
for k = 1:numel(n)
  F = randn(n(k), numel(sizes));
  Z = bsxfun(@times, F(:, module), loading) + 0.5 * randn(n(k), p);
  X{k} = bsxfun(@plus, offset, bsxfun(@times, spread, Z));
end
end

% w_k * S_k in the module's order: the mean summed sample by sample, then
% every product rounded and added sample by sample, divided by n_k; with
% standardize, divided by s_i*s_j.
function Y = literal_stack(X, w, standardize)
K = numel(X);
p = size(X{1}, 2);
Y = zeros(p, p, K);
for k = 1:K
  n = size(X{k}, 1);
  mu = zeros(1, p);
  for t = 1:n
    mu = mu + X{k}(t, :);
  end
  Xc = bsxfun(@minus, X{k}, mu / n);
  S = zeros(p);
  for t = 1:n
    S = S + bsxfun(@times, Xc(t, :).', Xc(t, :));
  end
  S = S / n;
  if standardize
    s = sqrt(diag(S));
    S = S ./ (s * s.');
  end
  Y(:, :, k) = S * w(k);
end
end

% Every pair's largest (|run sum| - lambda2*ends)/length over runs of layers.
function v = pair_values(Y, lambda2)
[p, ~, K] = size(Y);
Y = reshape(Y, p * p, K);
Y = Y(tril(true(p), -1), :);
v = -Inf(size(Y, 1), 1);
for s = 1:K
  run = zeros(size(Y, 1), 1);
  for e = s:K
    run = run + Y(:, e);
    ends = (s > 1) + (e < K);
    v = max(v, (abs(run) - lambda2 * ends) / (e - s + 1));
  end
end
end

function m = largest_run_value(Y, lambda2)
m = max([0; pair_values(Y, lambda2)]);
end
