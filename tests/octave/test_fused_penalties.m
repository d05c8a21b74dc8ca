function test_fused_penalties(moduleDir, sourceDir, binaryDir)
% The penalties 'Fusion' 'all' and 'group', 'PenalizeDiagonal' and
% 'PenaltyWeights' as a caller of fused_precision sees them: each layer at
% lambda2 = 0 against R's glasso (penalize.diagonal = TRUE, rho a matrix);
% independent optimality checks at lambda2 > 0; the same fit, permuted, for
% every order of the layers; K = 2 'all' as 'chain' and K = 1 'group' as a
% graphical lasso; forced zeros and free entries; the path and its degrees
% of freedom; the screening module against its proximal step; the errors.
T = harness();
addpath(fullfile(sourceDir, 'toolbox'));
addpath(moduleDir);
tol = 1e-10;

% --- The peer: lambda2 = 0, PenalizeDiagonal and a weight matrix. ---------
p = 25;
n = [60 45 80];
K = numel(n);
X = seeded_layers(p, n, 1801);
rand('twister', 1802);
C = 0.5 + rand(p);
C = (C + C.') / 2;
C(3, 7) = Inf; C(7, 3) = Inf;       % forced zero
C(1, 2) = 0; C(2, 1) = 0;           % unpenalised edge
C(1:p + 1:end) = 0.5 + rand(1, p);
lambda1 = 14;
worstPeer = 0;
for diagonal = [true false]
  for weighted = [true false]
    if ~diagonal && ~weighted
      continue;
    end
    W = [];
    if weighted
      W = C;
    end
    name = sprintf('PenalizeDiagonal %d, PenaltyWeights %d', diagonal, weighted);
    fit = fused_precision(X, lambda1, 0, 'PenalizeDiagonal', diagonal, 'PenaltyWeights', W, ...
                          'Tolerance', tol);
    T.ok(fit.converged, [name ': converged']);
    T.ok(all(fit.edges > p / 4 & fit.edges < p * (p - 1) / 4), sprintf('%s: %s edges', name, mat2str(fit.edges)));
    if weighted
      T.ok(all(fit.Theta(3, 7, :) == 0) && all(fit.Theta(1, 2, :) ~= 0), [name ': Inf forces a zero, 0 an edge']);
    end
    rho = bsxfun(@rdivide, lambda1 * ones(p), reshape(fit.weights, 1, 1, K));
    if weighted
      rho = bsxfun(@rdivide, lambda1 * C, reshape(fit.weights, 1, 1, K));
      rho(isinf(rho)) = 1e8;     % glasso takes no Inf; this is as good as one here
    end
    [G, ~, ~, status, out] = glasso_peer(sourceDir, sample_covariances(X), rho, 1e-12, diagonal);
    T.ok(status == 0, [name ': glasso ran: ' out]);
    if status ~= 0
      continue;
    end
    worst = 0;
    for k = 1:K
      worst = max(worst, max(max(abs(fit.Theta(:, :, k) - G(:, :, k)))) / max(max(abs(G(:, :, k)))));
    end
    worstPeer = max(worstPeer, worst);
    T.ok(worst <= 1e-7, sprintf('%s: agrees with glasso to 1e-7 relative (%.2e)', name, worst));
  end
end
fprintf('largest relative difference to glasso: %.2e\n', worstPeer);
% Weights per layer at lambda2 = 0: each layer with its own.
C3 = cat(3, C, C .^ 2, ones(p));
fit = fused_precision(X, lambda1, 0, 'PenalizeDiagonal', true, 'PenaltyWeights', C3, 'Tolerance', tol);
worst = 0;
for k = 1:K
  one = fused_precision(X(k), lambda1, 0, 'PenalizeDiagonal', true, 'PenaltyWeights', C3(:, :, k), ...
                        'Tolerance', tol);
  worst = max(worst, max(max(abs(fit.Theta(:, :, k) - one.Theta))) / max(abs(one.Theta(:))));
end
T.ok(fit.converged && worst <= 1e-8, sprintf('weights per layer at lambda2 = 0: each layer its own (%.2e)', worst));

% --- Optimality at lambda2 > 0, invariance under the order of the layers. -
p = 20;
n = [70 50 90 60];
K = numel(n);
X = seeded_layers(p, n, 1803);
Cw = 0.5 + rand(p, p, K);
Cw = (Cw + permute(Cw, [2 1 3])) / 2;
Cw(5, 9, 2) = Inf; Cw(9, 5, 2) = Inf;
% fusion, lambda1, lambda2, PenalizeDiagonal, weights
cases = {
  'chain', 8,  5,  true,  Cw
  'all',   10, 4,  false, []
  'all',   6,  12, true,  []
  'all',   8,  5,  false, Cw
  'group', 10, 6,  false, []
  'group', 4,  20, true,  []
  'group', 8,  8,  false, Cw
};
worstKkt = 0;
for c = 1:size(cases, 1)
  [fusion, l1, l2, diagonal, W] = cases{c, :};
  name = sprintf('%s, lambda1 %g, lambda2 %g, diagonal %d, weights %d', fusion, l1, l2, diagonal, ~isempty(W));
  fit = fused_precision(X, l1, l2, 'Fusion', fusion, 'PenalizeDiagonal', diagonal, 'PenaltyWeights', W, ...
                        'Tolerance', tol);
  T.ok(fit.converged, [name ': converged']);
  S = sample_covariances(X);
  v = kkt_violation(fit.Theta, S, fit.weights, l1, l2, struct('fusion', fusion, 'weights', W, 'penalizeDiagonal', diagonal));
  worstKkt = max(worstKkt, v);
  T.ok(v <= 1e-7, sprintf('%s: optimality conditions hold (%.2e)', name, v));
  % The check can fail: move the largest edge of layer 1 by 1%.
  bent = fit.Theta;
  low = tril(true(p), -1);
  [~, at] = max(abs(bent(:, :, 1)(:)) .* low(:));
  [i, j] = ind2sub([p p], at);
  bent([i j], [j i], 1) = bent([i j], [j i], 1) .* [1 1.01; 1.01 1];
  T.ok(kkt_violation(bent, S, fit.weights, l1, l2, struct('fusion', fusion, 'weights', W, ...
       'penalizeDiagonal', diagonal)) > 100 * max(v, 1e-9), [name ': the check rejects a perturbed estimate']);
  T.ok(sum(fit.edges) > 0 && any(fit.edges < p * (p - 1) / 2), sprintf('%s: edges %s', name, mat2str(fit.edges)));
  if strcmp(fusion, 'chain')
    continue;
  end
  % Every order of the layers gives the same fit, permuted.
  worstPerm = 0;
  orders = perms(1:K);
  for o = 1:size(orders, 1)
    order = orders(o, :);
    Wp = W;
    if ~isempty(W)
      Wp = W(:, :, order);
    end
    pf = fused_precision(X(order), l1, l2, 'Fusion', fusion, 'PenalizeDiagonal', diagonal, ...
                         'PenaltyWeights', Wp, 'Tolerance', tol);
    worstPerm = max(worstPerm, max(abs(pf.Theta(:) - reshape(fit.Theta(:, :, order), [], 1))) / max(abs(fit.Theta(:))));
  end
  T.ok(worstPerm <= 1e-6, sprintf('%s: all %d orders give the same fit (%.2e)', name, size(orders, 1), worstPerm));
end
fprintf('largest optimality violation: %.2e\n', worstKkt);
% The chain is not order-free: the check above would catch that.
fa = fused_precision(X, 8, 10, 'Tolerance', tol);
fb = fused_precision(X([2 1 3 4]), 8, 10, 'Tolerance', tol);
T.ok(max(max(max(abs(fb.Theta - fa.Theta(:, :, [2 1 3 4]))))) > 1e-4, 'chain: the order of the layers matters');

% --- Reductions. ----------------------------------------------------------
X2 = X(1:2);
fc = fused_precision(X2, 9, 6, 'Tolerance', tol);
fa = fused_precision(X2, 9, 6, 'Fusion', 'all', 'Tolerance', tol);
T.ok(max(abs(fa.Theta(:) - fc.Theta(:))) <= 1e-7 * max(abs(fc.Theta(:))), 'K = 2: all equals chain');
T.ok(isequal(fa.edges, fc.edges) && abs(fa.objective - fc.objective) <= 1e-9 * abs(fc.objective), ...
     'K = 2: all and chain, same edges and objective');
X1 = X(1);
fg = fused_precision(X1, 0, 7, 'Fusion', 'group', 'Tolerance', tol);
fl = fused_precision(X1, 7, 0, 'Tolerance', tol);
T.ok(max(abs(fg.Theta(:) - fl.Theta(:))) <= 1e-7 * max(abs(fl.Theta(:))) && isequal(fg.edges, fl.edges), ...
     'K = 1: group with lambda1 = 0 is the graphical lasso with weight lambda2');

% With lambda2 > 0 the group penalty weighs every entry: a minimiser
% exists at lambda1 = 0 even with fewer samples than variables.
Xs = seeded_layers(30, [20 25], 1806);
fs = fused_precision(Xs, 0, 8, 'Fusion', 'group', 'Tolerance', 1e-8);
T.ok(fs.converged && all(fs.edges > 0 & fs.edges < 30 * 29 / 2), 'group, lambda1 = 0, n < p: converged, sparse');
T.error('fused_precision:noMinimizer', @() fused_precision(Xs, 0, 0, 'Fusion', 'group'), ...
        'group, lambda1 = lambda2 = 0, n < p: no minimiser');

% --- The modules: screening against the proximal step, and the default. --
Y = randn(12, 12, 4) * 3;
Y = (Y + permute(Y, [2 1 3])) / 2;
for f = {'chain', 'all', 'group'}
  pen = struct('fusion', f{1}, 'penalizeDiagonal', false, 'weights', Cw(1:12, 1:12, :));
  M = penaltyscreen(Y, 2, 1.5, pen);
  Z = penaltyprox(Y, 2, 1.5, pen);
  nz = any(Z ~= 0, 3);
  nz(1:13:end) = false;
  T.ok(isequal(M ~= 0, nz), [f{1} ': penaltyscreen marks exactly the entries penaltyprox leaves non-zero']);
  T.ok(all(Z(5, 9, 2) == 0), [f{1} ': a weight of Inf holds the entry at zero']);
end
plain = struct('fusion', 'chain', 'penalizeDiagonal', false, 'weights', []);
T.ok(isequal(penaltyscreen(Y, 2, 1.5, plain), screening(Y, 2, 1.5)), 'chain without weights: screening''s indicator');
[U, V] = pair_lists_local(12);
T.ok(max(max(max(abs(penaltyprox(Y, 2, 1.5, plain) - layerprox(Y, Y, U, V, 2, 1.5, numel(U)))))) <= 1e-14 * max(abs(Y(:))), ...
     'chain without weights: layerprox''s step to rounding');

% --- The path: group df counts edges; all is order-free. -----------------
path = fused_precision_path(X, [], [], 'Fusion', 'group', 'NumLambda1', 4, 'NumLambda2', 2, 'Tolerance', 1e-8);
T.ok(all(path.converged(:)), 'group path: every point converged');
edgeCount = sum(path.edges, 3);
T.ok(any(path.fitted(:)) && isequal(path.df(path.fitted), edgeCount(path.fitted)), ...
     'group path: df is the edge count at every fitted point');
T.ok(all(reshape(path.edges(1, :, :), 1, []) == 0), 'group path: no edge at lambda1Max');
T.ok(all(isfinite(path.lambda2)) && all(diff(path.lambda2) < 0) && path.lambda2(end) == 0, ...
     sprintf('group path: a lambda2 grid of distinct finite values down to 0 (%s)', mat2str(path.lambda2, 4)));
path = fused_precision_path(X, [], [], 'Fusion', 'all', 'PenaltyWeights', Cw, 'NumLambda1', 3, 'NumLambda2', 2);
T.ok(all(path.converged(:)) && all(reshape(path.edges(1, :, :), 1, []) == 0), 'all path with weights: converged, no edge at lambda1Max');

% --- Errors. ---------------------------------------------------------------
T.error('fused_precision:badOption', @() fused_precision(X, 1, 1, 'Fusion', 'pairs'), 'Fusion ''pairs''');
T.error('fused_precision:badOption', @() fused_precision(X, 1, 1, 'PenalizeDiagonal', 2), 'PenalizeDiagonal 2');
warning('off', 'fused_precision:admmRetired');
T.bits(fused_precision(X, 8, 5, 'Fusion', 'all', 'Method', 'admm').Theta, ...
       fused_precision(X, 8, 5, 'Fusion', 'all').Theta, '''Method'', ''admm'' with all: the Newton fit');
warning('on', 'fused_precision:admmRetired');
T.error('fused_precision:badPenaltyWeights', @() fused_precision(X, 1, 1, 'PenaltyWeights', -ones(p)), 'negative weights');
T.error('fused_precision:badPenaltyWeights', @() fused_precision(X, 1, 1, 'PenaltyWeights', ones(p, p, 2)), 'weights of 2 layers');
T.error('fused_precision:badPenaltyWeights', @() fused_precision(X, 1, 1, 'PenaltyWeights', triu(ones(p))), 'asymmetric weights');
T.error('fused_precision:badPenaltyWeights', @() fused_precision(X, 1, 1, 'PenalizeDiagonal', true, ...
        'PenaltyWeights', diag(Inf(1, p)) + 1), 'Inf on a penalised diagonal');
S4 = sample_covariances(X);
[Ta, ia] = proxnewton(S4, n, 8, 5, [], 1e-8, 50, 1e-3);
[Tb, ib] = proxnewton(S4, n, 8, 5, [], 1e-8, 50, 1e-3, struct('fusion', 'chain', 'weights', []));
T.ok(ia.iterations > 2 && nnz(Ta) > 4 * p, 'proxnewton: a solve with edges to compare');
T.bits(Tb, Ta, 'proxnewton: the default penalty struct gives the call without one, bit for bit');
T.ok(isequal(rmfield(ia, 'gapTime'), rmfield(ib, 'gapTime')), 'proxnewton: and the same info (but its clock)');
T.error('proxnewton:badPenalty', @() proxnewton(S4, ones(1, K), 1, 1, [], 1e-6, 10, 1, struct('fusion', 'ring')), 'proxnewton: fusion ''ring''');
T.error('proxnewton:badPenalty', @() proxnewton(S4, ones(1, K), 1, 1, [], 1e-6, 10, 1, '', struct('weights', ones(3))), 'proxnewton: weights of another size');
T.error('proxnewton:badPenalty', @() proxnewton(S4, ones(1, K), 1, 1, [], 1e-6, 10, 1, struct('colour', 1)), 'proxnewton: unknown field');
T.error('penaltyscreen:badPenalty', @() penaltyscreen(Y, 1, 1, 3), 'penaltyscreen: not a struct');
T.error('penaltyscreen:nargin', @() penaltyscreen(Y, 1, 1), 'penaltyscreen: three inputs');
T.error('penaltyprox:badPenalty', @() penaltyprox(Y, 1, 1, struct('weights', -ones(12))), 'penaltyprox: negative weight');
T.finish();
end

function [U, V] = pair_lists_local(p)
  [V, U] = find(tril(true(p), -1));
  U = U - 1;
  V = V - 1;
end
