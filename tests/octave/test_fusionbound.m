function test_fusionbound(moduleDir, sourceDir, binaryDir)
% What a caller of the built fusionbound module sees: the solver's bound as
% its formula states it and as proxnewton uses it; the pair thresholds
% against penaltyscreen's own zero test at C = 0, and, at the limit that
% proxnewton returns, as the lambda2 where its minimiser stops being fully
% fused; every rejected call by identifier with its inputs unchanged; the
% help text; the help file's error when the module is not built.
addpath(moduleDir);
T = harness();
T.ok(strcmp(which('fusionbound'), fullfile(moduleDir, ['fusionbound.' mexext])), ...
     'fusionbound resolves to the built module');

statedBounds(T);
againstPenaltyscreen(T);
atTheSolversLimit(T);
rejectedCalls(T);
expect_not_built(T, 'fusionbound', moduleDir, sourceDir, binaryDir, {'bound', 1, 1, 0, struct()});

expect_documented_ids(T, 'fusionbound', 'FUSIONBOUND  Where lambda2 fuses');
T.finish();
end

function statedBounds(T)
d = [1 2; 3 0.5; 2 2];
w = [10 4];
c = [0.5 1 1; 1 2 1; 1 1 0];
plain = struct();
T.bits(fusionbound('bound', d, w, 0.3, plain), 2 * (10 * 3 + 4 * 2), 'chain: 2*sum(w.*max(d))');
T.bits(fusionbound('bound', d, w, 0.3, struct('fusion', 'all', 'weights', c)), 2 * (10 * 3 + 4 * 2), ...
       'all with weights: the diagonal free, the same bound');
T.bits(fusionbound('bound', d(:, 1), 10, 0.3, plain), 0, 'one layer: no fusion term, 0');
T.ok(abs(fusionbound('bound', d, w, 0.3, struct('fusion', 'group')) - norm([30 8])) <= 4 * eps(norm([30 8])), ...
     'group: norm(w.*max(d))');
% penalizeDiagonal with c(3,3) = 0 and c(2,2) = 2: layer 1 max(10*d + 0.3*[0.5 2 0]) = 30.6.
pen = struct('fusion', 'chain', 'penalizeDiagonal', true, 'weights', c);
want = (30 + 30.6) + (8 + max(4 * d(:, 2) + 0.3 * [0.5; 2; 0]));
T.ok(abs(fusionbound('bound', d, w, 0.3, pen) - want) <= 4 * eps(want), 'penalizeDiagonal adds l1 on the diagonal');
% What proxnewton solves with: the same bound.
S = cat(3, [1 0.2 0; 0.2 3 0.5; 0 0.5 2], [2 0.1 0.3; 0.1 0.5 0; 0.3 0 2]);
[~, info] = proxnewton(S, w, 0.3, Inf, [], 1e-8, 100, 1, pen);
T.bits(info.lambda2, fusionbound('bound', d, w, 0.3, pen), 'proxnewton at lambda2 = Inf solves at this bound');
end

% At C = 0 the pair's threshold is where penaltyscreen stops marking it, for
% every pair whose whole vector is not already marked by lambda1 alone.
function againstPenaltyscreen(T)
randn('state', 5);
rand('state', 5);
p = 12;
K = 4;
G = randn(p, p, K) * 2;
G = G + permute(G, [2 1 3]);
W = 0.5 + rand(p, p, K);
W(3, 1, 2) = Inf;
lambda1 = 0.8;
for fusion = {'chain', 'all', 'group'}
  for weights = {[], W}
    pen = struct('fusion', fusion{1}, 'penalizeDiagonal', false, 'weights', weights{1});
    Tp = fusionbound('pairs', G, zeros(p), lambda1, pen);
    low = tril(true(p), -1);
    l1 = lambda1 * ones(p, p, K);
    if ~isempty(weights{1})
      l1 = lambda1 * weights{1};
    end
    % Pairs that no lambda2 unmarks: the whole vector exceeds its l1.
    whole = abs(sum(G, 3)) > sum(l1, 3) & ~any(isinf(l1), 3);
    if strcmp(fusion{1}, 'group')
      whole(:) = false;
    end
    ok = true;
    for lambda2 = [0.1 0.5 1 2 4] * median(Tp(low))
      M = penaltyscreen(G, lambda1, lambda2, pen);
      clear_ = abs(Tp - lambda2) > 1e-9 * lambda2;
      check = low & ~whole & clear_;
      ok = ok && isequal(M(check) ~= 0, Tp(check) > lambda2);
    end
    T.ok(ok && any(Tp(low) > 0) && isequal(Tp, Tp.') && all(diag(Tp) == 0), ...
         sprintf('%s, weights %d: penaltyscreen marks exactly the pairs above their threshold', ...
                 fusion{1}, ~isempty(weights{1})));
  end
end
end

% The grid's question, as proxnewton answers it: at the limit (lambda2 =
% Inf), the largest pair threshold of the gradient there is the lambda2
% below which the minimiser is no longer at the limit.
function atTheSolversLimit(T)
randn('state', 8);
q = 7;
K = 3;
n = 30;
base = randn(n, q);
S = zeros(q, q, K);
for k = 1:K
  X = base .* (1 + 0.4 * k * (mod(1:q, 2) == 0)) + 0.8 * randn(n, q);
  X = X - mean(X);
  S(:, :, k) = X' * X / n;
end
w = [30 20 25];
lambda1 = 3;
% The kinds the module lists, and the limit each says it has is the one
% proxnewton reaches.
kinds = fusionbound('kinds');
T.ok(isequal({kinds.name}, {'chain', 'all', 'group'}) && isequal({kinds.limit}, {'constant', 'constant', 'zero'}) ...
     && isequal([kinds.ordered], [true false false]), ...
     'kinds: chain (ordered), all, group, with their limits');
for fusion = {kinds.name}
  pen = struct('fusion', fusion{1}, 'penalizeDiagonal', true, 'weights', []);
  F = proxnewton(S, w, lambda1, Inf, [], 1e-9, 200, 1, pen);
  G = zeros(q, q, K);
  for k = 1:K
    Wk = inv(F(:, :, k));
    G(:, :, k) = w(k) * (S(:, :, k) - (Wk + Wk') / 2);
  end
  top = max(max(fusionbound('pairs', G, F(:, :, 1), lambda1, pen)));
  above = proxnewton(S, w, lambda1, top * 1.01, [], 1e-9, 200, 1, pen);
  below = proxnewton(S, w, lambda1, top * 0.9, [], 1e-9, 200, 1, pen);
  limit = kinds(strcmp({kinds.name}, fusion{1})).limit;
  T.ok(top > 0 && atLimit(above, limit) && ~atLimit(below, limit) && atLimit(F, limit), ...
       sprintf('%s: the limit holds above the largest threshold %.4g, not below', fusion{1}, top));
end
end

function yes = atLimit(Theta, limit)
[q, ~, K] = size(Theta);
off = reshape(Theta(repmat(~eye(q), [1 1 K])), [], K);
if strcmp(limit, 'zero')
  yes = all(off(:) == 0);
else
  yes = all(all(off == off(:, 1)));
end
end

function rejectedCalls(T)
d = [1 2; 3 0.5];
G = randn(3, 3, 2);
good = {'bound', d, [1 2], 0.5, struct()};
pairs = {'pairs', G, zeros(3), 0.5, struct()};
cases = {
  'nargin', good(1:4), '4 inputs'
  'nargin', [good {1}], '6 inputs'
  'nargin', {'kinds', 1}, '''kinds'' with an input'
  'badMode', [{'bounds'} good(2:end)], 'mode ''bounds'''
  'badMode', [{3} good(2:end)], 'mode a number'
  'notRealFullDouble', [good(1) {int32(d)} good(3:end)], 'd int32'
  'badVariances', [good(1) {[1 0; 2 1]} good(3:end)], 'd with a zero'
  'badVariances', [good(1) {[1 Inf; 2 1]} good(3:end)], 'd with Inf'
  'badVariances', [good(1) {ones(2, 2, 2)} good(3:end)], 'd 3-D'
  'badWeights', [good(1:2) {[1 2 3]} good(4:end)], 'w of 3 for 2 columns'
  'badWeights', [good(1:2) {[1 0]} good(4:end)], 'w with a zero'
  'badWeight', [good(1:3) {-1} good(5)], 'lambda1 negative'
  'notRealScalar', [good(1:3) {[1 2]} good(5)], 'lambda1 a vector'
  'badPenalty', [good(1:4) {struct('fusion', 'star')}], 'fusion ''star'''
  'badPenalty', [good(1:4) {struct('weights', ones(3))}], 'weights of another size'
  'notSquareStack', [pairs(1) {randn(3, 4, 2)} pairs(3:end)], 'G not square'
  'notSquareStack', [pairs(1:2) {zeros(3, 2)} pairs(4:end)], 'C not square'
  'shapeMismatch', [pairs(1:2) {zeros(4)} pairs(4:end)], 'C of another size'
  'shapeMismatch', [pairs(1:2) {zeros(3, 3, 2)} pairs(4:end)], 'C a stack'
  'nonFinite', [pairs(1) {G .* cat(3, ones(3), [1 1 1; 1 NaN 1; 1 1 1])} pairs(3:end)], 'G with NaN'
  'nonFinite', [pairs(1:2) {[0 0 0; Inf 0 0; 0 0 0]} pairs(4:end)], 'C with Inf'
  'notRealFullDouble', [pairs(1) {sparse(G(:, :, 1))} pairs(3:end)], 'G sparse'
};
expect_rejected(T, 'fusionbound', cases, good);
end
