function test_penaltyvalue(moduleDir, sourceDir, binaryDir)
% What a caller of the built penaltyvalue module sees: the penalty of a
% stack and its degrees of freedom against the objective and the counts
% written out here from their definitions, for every kind with and without
% the diagonal and weights; the value proxnewton reports; every rejected
% call by identifier with its inputs unchanged; the help text; the help
% file's error when the module is not built.
addpath(moduleDir);
T = harness();
T.ok(strcmp(which('penaltyvalue'), fullfile(moduleDir, ['penaltyvalue.' mexext])), ...
     'penaltyvalue resolves to the built module');

againstDefinitions(T);
againstProxnewton(T);
rejectedCalls(T);
expect_not_built(T, 'penaltyvalue', moduleDir, sourceDir, binaryDir, {eye(2), 1, 1, struct()});

expect_documented_ids(T, 'penaltyvalue', 'PENALTYVALUE  The penalty of a precision stack');
T.finish();
end

% A stack with exact zeros, values shared by some layers, an entry held at
% zero by an infinite weight and one left free by a zero weight.
function againstDefinitions(T)
rand('state', 4);
p = 6;
K = 4;
Theta = round(8 * (rand(p, p, K) - 0.5)) / 4;
Theta(:, :, 3) = Theta(:, :, 2);                 % two layers equal
Theta(4, 1, :) = 0;
Theta(5, 2, :) = [0.5 0.5 -0.25 0.5];            % one value shared by three layers
for k = 1:K
  Theta(:, :, k) = tril(Theta(:, :, k)) + tril(Theta(:, :, k), -1).' + 3 * eye(p);
end
W = 0.5 + rand(p, p, K);
W(4, 1, :) = Inf;
W(6, 3, 2) = 0;
for k = 1:K
  W(:, :, k) = tril(W(:, :, k)) + tril(W(:, :, k), -1).';
end
lambda1 = 0.7;
lambda2 = 1.3;
low = tril(true(p), -1);
for fusion = {'chain', 'all', 'group'}
  for diagonal = [false true]
    for weights = {[], W(:, :, 1), W}
      pen = struct('fusion', fusion{1}, 'penalizeDiagonal', diagonal, 'weights', weights{1});
      C = ones(p, p, K);
      if ~isempty(weights{1})
        C = repmat(weights{1}, [1 1 K / size(weights{1}, 3)]);
      end
      V = reshape(Theta, p * p, K);
      Cv = reshape(C, p * p, K);
      V = V(low, :);
      Cv = Cv(low, :);
      L1 = lambda1 * Cv;
      L1(V == 0) = 0;                               % a zero costs nothing, also at Inf
      f = fusion_term(V, fusion{1});
      want = 2 * (sum(sum(L1 .* abs(V))) + lambda2 * sum(f));
      if diagonal
        for k = 1:K
          want = want + lambda1 * sum(diag(C(:, :, k)) .* abs(diag(Theta(:, :, k))));
        end
      end
      if strcmp(fusion{1}, 'group')
        dfWant = sum(V ~= 0, 1);
      else
        shared = zeros(size(V));
        for m = 1:K
          shared = shared + bsxfun(@eq, V, V(:, m));
        end
        dfWant = sum((V ~= 0) ./ shared, 1);
      end
      snaps = {snapshot(Theta), snapshot(pen)};
      [value, df] = penaltyvalue(Theta, lambda1, lambda2, pen);
      label = sprintf('%s, diagonal %d, weights %d', fusion{1}, diagonal, size(weights{1}, 3) * ~isempty(weights{1}));
      T.ok(abs(value - want) <= 1e-12 * want, sprintf('%s: the penalty (%.17g vs %.17g)', label, value, want));
      T.ok(isequal(size(df), [1 K]) && max(abs(df - dfWant)) <= 1e-12, [label ': degrees of freedom ' mat2str(df, 4)]);
      T.unchanged({Theta, pen}, snaps, label);
    end
  end
end
% The default penalty struct is the plain chain; lambda2 = 0 and Inf.
[v0, d0] = penaltyvalue(Theta, lambda1, 0, struct());
[vc, dc] = penaltyvalue(Theta, lambda1, 0, struct('fusion', 'chain'));
T.bits({v0, d0}, {vc, dc}, 'struct() is the chain');
T.ok(penaltyvalue(Theta, lambda1, Inf, struct()) == Inf, 'lambda2 = Inf: a layer vector that is not constant costs Inf');
same = repmat(Theta(:, :, 1), [1 1 K]);
T.bits(penaltyvalue(same, lambda1, Inf, struct()), penaltyvalue(same, lambda1, 0, struct()), ...
       'lambda2 = Inf: a constant layer vector costs its lambda1 part only');
end

% proxnewton's objective is this penalty plus the smooth part.
function againstProxnewton(T)
randn('state', 2);
q = 6;
K = 3;
S = zeros(q, q, K);
base = randn(30, q);
for k = 1:K
  X = base + 0.7 * randn(30, q);
  X = X - mean(X);
  S(:, :, k) = X' * X / 30;
end
w = [30 20 25];
for fusion = {'chain', 'all', 'group'}
  pen = struct('fusion', fusion{1}, 'penalizeDiagonal', true, 'weights', []);
  [Theta, info] = proxnewton(S, w, 2, 0.5, [], 1e-9, 100, 1, pen);
  smooth = 0;
  for k = 1:K
    smooth = smooth + w(k) * (trace(S(:, :, k) * Theta(:, :, k)) - info.logdet(k));
  end
  F = smooth + penaltyvalue(Theta, 2, 0.5, pen);
  T.ok(abs(F - info.objective) <= 1e-10 * abs(info.objective), ...
       sprintf('%s: proxnewton''s objective is the smooth part plus penaltyvalue', fusion{1}));
end
end

function rejectedCalls(T)
Theta = repmat(eye(3), [1 1 2]);
good = {Theta, 0.5, 0.5, struct()};
cases = {
  'nargin', good(1:3), '3 inputs'
  'nargin', [good {1}], '5 inputs'
  'notRealFullDouble', [{int8(Theta)} good(2:end)], 'Theta int8'
  'notRealFullDouble', [{Theta + 1i} good(2:end)], 'Theta complex'
  'notSquareStack', [{ones(3, 2)} good(2:end)], 'Theta not square'
  'nonFinite', [{cat(3, eye(3), [1 0 0; NaN 1 0; 0 0 1])} good(2:end)], 'Theta with NaN'
  'badWeight', [good(1) {-1} good(3:4)], 'lambda1 negative'
  'badWeight', [good(1:2) {NaN} good(4)], 'lambda2 NaN'
  'notRealScalar', [good(1) {'a'} good(3:4)], 'lambda1 text'
  'badPenalty', [good(1:3) {struct('fusion', 'ring')}], 'fusion ''ring'''
  'badPenalty', [good(1:3) {struct('weights', -ones(3))}], 'negative weights'
  'badPenalty', [good(1:3) {3}], 'penalty not a struct'
};
expect_rejected(T, 'penaltyvalue', cases, good, 2);
end
