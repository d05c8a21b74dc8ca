function test_proxnewton(moduleDir, sourceDir, binaryDir)
% What a caller of the built proxnewton module sees: the call forms and the
% info struct, the optimality conditions checked independently of the
% solver, agreement with R's glasso at lambda2 = 0, the statuses that are
% not errors, the progress lines, every rejected call by identifier with its
% inputs unchanged, the help text, and the help file's error when the
% module is not built.
addpath(moduleDir);
T = harness();
T.ok(strcmp(which('proxnewton'), fullfile(moduleDir, ['proxnewton.' mexext])), ...
     'proxnewton resolves to the built module');

callForms(T);
optimality(T);
againstGlasso(T, sourceDir, binaryDir);
statuses(T);
progressLines(T);
rejectedCalls(T);
expect_not_built(T, 'proxnewton', moduleDir, sourceDir, binaryDir, {2, 1, 0, 0, [], 1e-8, 10, 1});

expect_documented_ids(T, 'proxnewton', 'PROXNEWTON  Proximal Newton solver');
T.finish();
end

% Sample covariances of K layers that share most of their samples, so that
% the fusion penalty has something to fuse.
function [S, w] = layers(q, n, K, seed)
randn('state', seed);
base = randn(n, q);
S = zeros(q, q, K);
for k = 1:K
  X = base + 0.5 * randn(n, q);
  S(:, :, k) = X' * X / n;
end
w = 0.5 + (1:K) / 2;
end

function F = objective(Theta, S, w, lambda1, lambda2)
K = size(Theta, 3);
off = ~eye(size(Theta, 1));
F = 0;
for k = 1:K
  F = F + w(k) * (trace(S(:, :, k) * Theta(:, :, k)) - log(det(Theta(:, :, k))));
  F = F + lambda1 * sum(abs(Theta(:, :, k)(off)));
  if k > 1
    F = F + lambda2 * sum(abs(Theta(:, :, k)(off) - Theta(:, :, k - 1)(off)));
  end
end
end

function callForms(T)
[S, w] = layers(6, 20, 3, 1);
args = {S, w, 0.1, 0.05, [], 1e-10, 100, 1};
snaps = cellfun(@snapshot, args, 'UniformOutput', false);
Theta1 = proxnewton(args{:});
[Theta2, info] = proxnewton(args{:});
proxnewton(args{:});
Theta0 = ans;
T.bits(Theta2, Theta1, 'Theta with two outputs equals Theta with one');
T.bits(Theta0, Theta1, 'called with no output, Theta lands in ans');
T.bits(proxnewton(args{:}, ''), Theta1, 'an empty label changes nothing');
T.bits(proxnewton(S, w(:), args{3:end}), Theta1, 'w as a column gives the same Theta');
T.unchanged(args, snaps, 'every call form');
T.ok(isequal(size(Theta1), [6 6 3]) && isreal(Theta1) && isa(Theta1, 'double'), 'Theta is a real 6-by-6-by-3 double');
T.ok(isequal(fieldnames(info), {'status'; 'iterations'; 'residual'; 'gap'; 'objective'; 'logdet'; 'sweeps'; 'lambda2'; 'gapTime'}), ...
     'info has the documented fields, in order');
T.ok(ischar(info.status) && strcmp(info.status, 'converged'), 'info.status is the text ''converged''');
T.ok(isscalar(info.iterations) && info.iterations >= 1 && info.iterations == round(info.iterations) && ...
     isscalar(info.sweeps) && info.sweeps >= info.iterations, 'iterations and sweeps are whole numbers');
T.ok(info.residual <= 1e-10, sprintf('residual %.2e at most tol', info.residual));
T.ok(isequal(size(info.logdet), [1 3]), 'info.logdet is 1-by-K');
ld = zeros(1, 3);
sym = true;
for k = 1:3
  [R, fault] = chol(Theta1(:, :, k));
  T.ok(fault == 0, sprintf('layer %d positive definite', k));
  ld(k) = 2 * sum(log(diag(R)));
  sym = sym && isequal(Theta1(:, :, k), Theta1(:, :, k)');
end
T.ok(sym, 'Theta exactly symmetric');
T.ok(max(abs(info.logdet - ld)) <= 1e-12 * max(1, max(abs(ld))), 'info.logdet agrees with chol');
F = objective(Theta1, S, w, 0.1, 0.05);
T.ok(abs(info.objective - F) <= 1e-12 * abs(F), 'info.objective is F at Theta');
% [] is the diagonal start; the parts above the diagonals are not read.
T.bits(proxnewton(S, w, 0.1, 0.05, diagStart(S), 1e-10, 100, 1), Theta1, '[] is the diagonal start');
Su = S;
Su(repmat(triu(true(6), 1), [1 1 3])) = 7;
start = diagStart(S);
start(repmat(triu(true(6), 1), [1 1 3])) = -3;
T.bits(proxnewton(Su, w, 0.1, 0.05, start, 1e-10, 100, 1), Theta1, ...
       'the parts above the diagonals of S and Theta0 are not read');
% A sparse start, the layers side by side, is the same start: a warm one
% from another lambda1, with its zeros and off-diagonal values.
warm = proxnewton(S, w, 0.3, 0.05, [], 1e-10, 100, 1);
[dense, infoDense] = proxnewton(S, w, 0.1, 0.05, warm, 1e-10, 100, 1);
[fromSparse, infoSparse] = proxnewton(S, w, 0.1, 0.05, sparse(reshape(warm, 6, 18)), 1e-10, 100, 1);
T.ok(nnz(tril(warm(:, :, 1), -1)) > 0 && nnz(warm) < numel(warm), 'the warm start has zeros and edges');
T.bits(fromSparse, dense, 'a sparse start gives the dense start''s solution, bit for bit');
T.ok(isequal(rmfield(infoSparse, 'gapTime'), rmfield(infoDense, 'gapTime')), 'and the same info');
end

function D = diagStart(S)
D = zeros(size(S));
for k = 1:size(S, 3)
  D(:, :, k) = diag(1 ./ diag(S(:, :, k)));
end
end

function optimality(T)
% q, n, K, lambda1, lambda2
cases = [8 30 1 0.15 0; 10 25 2 0.1 0.08; 12 40 3 0.05 0.2; 7 5 4 0.2 0.1; 9 30 2 0 0.3];
for c = 1:size(cases, 1)
  [q, n, K, lambda1, lambda2] = deal(cases(c, 1), cases(c, 2), cases(c, 3), cases(c, 4), cases(c, 5));
  [S, w] = layers(q, n, K, 10 + c);
  label = sprintf('q = %d, K = %d, lambda1 = %g, lambda2 = %g', q, K, lambda1, lambda2);
  [Theta, info] = proxnewton(S, w, lambda1, lambda2, [], 1e-11, 200, 1);
  T.ok(strcmp(info.status, 'converged'), [label ': converged, got ' info.status]);
  v = kkt_violation(Theta, S, w, lambda1, lambda2);
  T.ok(v <= 1e-7, sprintf('%s: optimality conditions hold (violation %.2e)', label, v));
  if lambda1 > 0
    T.ok(any(Theta(:) == 0), [label ': exact zeros']);
  end
  % The check can fail: move one off-diagonal entry by 1%.
  bent = Theta;
  [i, j] = deal(2, 1);
  bent(i, j, 1) = 1.01 * bent(i, j, 1) + 1e-3;
  bent(j, i, 1) = bent(i, j, 1);
  T.ok(kkt_violation(bent, S, w, lambda1, lambda2) > 100 * max(v, 1e-12), [label ': the check rejects a moved entry']);
end
end

% Layer k at lambda2 = 0 is glasso(S_k, rho = lambda1/w(k), penalize.diagonal = FALSE).
function againstGlasso(T, sourceDir, binaryDir)
[S, w] = layers(15, 40, 2, 21);
lambda1 = 0.12;
[Theta, info] = proxnewton(S, w, lambda1, 0, [], 1e-11, 200, 1);
T.ok(strcmp(info.status, 'converged'), 'glasso case: converged');
[G, ~, ~, status, out] = glasso_peer(sourceDir, S, lambda1 ./ w, 1e-12);
T.ok(status == 0, ['glasso ran: ' out]);
if status ~= 0
  return;
end
worst = 0;
for k = 1:2
  worst = max(worst, max(max(abs(Theta(:, :, k) - G(:, :, k)))) / max(max(abs(G(:, :, k)))));
end
T.ok(nnz(Theta) < numel(Theta) && nnz(Theta) > 2 * 15 * 2, sprintf('glasso case: %d non-zeros, neither diagonal nor full', nnz(Theta)));
T.ok(worst <= 1e-7, sprintf('agrees with glasso to 1e-7 relative (%.2e)', worst));
end

% Statuses other than converged are returned, not raised.
function statuses(T)
[S, w] = layers(6, 3, 1, 31);  % 3 samples of 6 variables: S singular
[Theta, info] = proxnewton(S, w, 0, 0, [], 1e-10, 100, 1);
T.ok(strcmp(info.status, 'diverged'), ['singular S without penalty: diverged, got ' info.status]);
T.ok(isequal(size(Theta), [6 6]), 'a diverged call still returns Theta');
[S, w] = layers(6, 20, 2, 32);
[Theta, info] = proxnewton(S, w, 0.1, 0.1, [], 1e-10, 0, 1);
T.ok(strcmp(info.status, 'iterationLimit') && info.iterations == 0, 'maxIter = 0: iterationLimit, no step');
T.bits(Theta, diagStart(S), 'maxIter = 0 returns the start');
[Theta, info] = proxnewton(S, w, Inf, 0.1, [], 1e-10, 100, 1);
off = repmat(~eye(6), [1 1 2]);
T.ok(strcmp(info.status, 'converged') && all(Theta(off) == 0), 'lambda1 = Inf: the diagonal solution');
T.ok(max(abs(Theta(~off) - 1 ./ S(~off))) <= 1e-9 * max(1 ./ S(~off)), 'lambda1 = Inf: Theta(i,i) = 1/S(i,i)');
% A penalised diagonal: the diagonal start is each variable's own minimiser,
% 1/(S(i,i) + lambda1/w), which at a huge lambda1 is the solution itself.
pen = struct('fusion', 'chain', 'penalizeDiagonal', true, 'weights', []);
[S, w] = layers(4, 60, 1, 33);
[Theta, info] = proxnewton(S, w, 1e200, 0, [], 1e-6, 0, 1, '', pen);
T.ok(max(abs(diag(Theta) .* (diag(S) + 1e200 / w) - 1)) <= 4 * eps, ...
     'penalised diagonal: the diagonal start is 1/(S(i,i) + lambda1/w)');
[Theta, info] = proxnewton(S, w, 1e200, 0, [], 1e-6, 200, 1, '', pen);
T.ok(strcmp(info.status, 'converged') && nnz(Theta - diag(diag(Theta))) == 0, ...
     ['penalised diagonal, lambda1 = 1e200 from the diagonal start: converged, got ' info.status]);
end

function progressLines(T)
[S, w] = layers(6, 20, 2, 41);
quiet = evalc('proxnewton(S, w, 0.1, 0.05, [], 1e-10, 100, 1);');
T.ok(isempty(quiet), 'no label, no output');
out = evalc('[Theta, info] = proxnewton(S, w, 0.1, 0.05, [], 1e-10, 100, 1, ''layers a-b'');');
lines = strsplit(strtrim(out), "\n");
final = lines{end};
lines = lines(1:end - 1);
T.ok(strcmp(final, sprintf('layers a-b: %s after %d iteration(s), residual %.2e, objective %.10g', ...
                           info.status, info.iterations, info.residual, info.objective)), ...
     ['the last line says how the solve ended, got: ' final]);
pattern = '^layers a-b: iteration \d+, residual \d\.\d\de[+-]\d+, objective -?[\d.e+-]+, \d+ free pairs$';
T.ok(~isempty(lines) && all(~cellfun(@isempty, regexp(lines, pattern, 'once'))), ['progress lines of the documented form, got:' char(10) out]);
T.ok(~isempty(regexp(lines{1}, '^layers a-b: iteration 0, .*, 0 free pairs$', 'once')), 'the first line is the start''s');
its = cellfun(@(l) sscanf(l, 'layers a-b: iteration %d'), lines);
T.ok(all(diff(its) > 0) && its(end) <= info.iterations, 'at most a line per iterate, in order');
F0 = objective(diagStart(S), S, w, 0.1, 0.05);
got = sscanf(regexp(lines{1}, 'objective (\S+),', 'tokens', 'once'){1}, '%g');
T.ok(abs(got - F0) <= 1e-9 * abs(F0), 'the start''s line shows F at the start');
end

function rejectedCalls(T)
[S, w] = layers(3, 10, 2, 51);
start = diagStart(S);
good = {S, w, 0.1, 0.05, start, 1e-8, 50, 1};
names = {'S', 'w', 'lambda1', 'lambda2', 'Theta0', 'tol', 'maxIter', 'tau'};
cases = wrong_types(good, names, logical([1 1 0 0 1 0 0 0]));
% A real sparse start is taken, as the layers side by side: one layer's is
% the wrong shape.
row = strcmp(cases(:, 3), 'Theta0 as sparse double');
cases(row, [1 4]) = {'shapeMismatch', ['Theta0 (input 5) is sparse 3-by-3; pass a sparse start as the 2 ' ...
                                       'layers side by side, 3-by-6']};
more = {
  'nargin', {}, 'no inputs'
  'nargin', good(1:7), '7 inputs'
  'nargin', [good {'a', struct(), 1}], '11 inputs'
  'badPenalty', [good {'a', 1}], 'penalty (input 10) a number'
  'badPenalty', [good {struct('fusion', 'pairs')}], 'penalty (input 9) with fusion ''pairs'''
  'badPenalty', [good {'', struct('weights', -ones(3))}], 'penalty with a negative weight'
  'notSquareStack', [{randn(3, 4, 2)}, good(2:end)], 'S 3-by-4-by-2'
  'notSquareStack', [{randn(3, 3, 2, 2)}, good(2:end)], 'S 4-D'
  'notSquareStack', [good(1:4), {randn(3, 4)}, good(6:end)], 'Theta0 3-by-4'
  'shapeMismatch', [good(1:4), {start(1:2, 1:2, :)}, good(6:end)], 'Theta0 of another order'
  'shapeMismatch', [good(1:4), {start(:, :, 1)}, good(6:end)], 'Theta0 with one layer'
  'tooLarge', {zeros(46341, 46341, 0), [], 0.1, 0, [], 1e-8, 10, 1}, 'q = 46341'
  'tooLarge', {zeros(0, 0, 2^31), [], 0.1, 0, [], 1e-8, 10, 1}, 'K = 2^31'
};
cases = [cases; [more, repmat({''}, size(more, 1), 1)]];
with = @(slot, v) [good(1:slot - 1), {v}, good(slot + 1:end)];
table = {
  % mnemonic, slot, bad value, what, message text
  'badWeights', 2, 1, 'w of 1 value', 'w (input 2) must be a vector of 2 weights, one per layer of S'
  'badWeights', 2, [1 2 3], 'w of 3 values', ''
  'badWeights', 2, [1 2; 3 4], 'w a matrix', ''
  'badWeights', 2, [1 0], 'a zero weight', 'w(2) (input 2) is 0'
  'badWeights', 2, [-1 1], 'a negative weight', ''
  'badWeights', 2, [NaN 1], 'a NaN weight', ''
  'badWeights', 2, [1 Inf], 'an infinite weight', ''
  'badLambda', 3, -1, 'lambda1 = -1', 'lambda1 (input 3) is -1'
  'badLambda', 3, NaN, 'lambda1 = NaN', ''
  'badLambda', 4, -0.5, 'lambda2 = -0.5', 'lambda2 (input 4) is -0.5'
  'badLambda', 4, NaN, 'lambda2 = NaN', ''
  'badTolerance', 6, 0, 'tol = 0', 'tol (input 6) is 0'
  'badTolerance', 6, -1, 'tol = -1', ''
  'badTolerance', 6, Inf, 'tol = Inf', ''
  'badTolerance', 6, NaN, 'tol = NaN', ''
  'badMaxIterations', 7, -1, 'maxIter = -1', 'maxIter (input 7) is -1'
  'badMaxIterations', 7, 2.5, 'maxIter = 2.5', 'whole number'
  'badMaxIterations', 7, Inf, 'maxIter = Inf', ''
  'badMaxIterations', 7, NaN, 'maxIter = NaN', ''
  'badTau', 8, 0, 'tau = 0', 'tau (input 8) is 0'
  'badTau', 8, -2, 'tau = -2', ''
  'badTau', 8, Inf, 'tau = Inf', ''
  'badTau', 8, NaN, 'tau = NaN', ''
  'badLabel', 9, 3, 'label a number', 'pass a char row'
  'badLabel', 9, {'a'}, 'label a cell', ''
  'badLabel', 9, ['ab'; 'cd'], 'label a char matrix', ''
  'badLabel', 9, ['a'; 'b'], 'label a char column', ''
};
for r = 1:size(table, 1)
  [id, slot, v, what, text] = table{r, :};
  args = [good, {''}];
  args{slot} = v;
  cases(end + 1, :) = {id, args, what, text};
end
Sn = S;  Sn(2, 1, 2) = NaN;
Si = S;  Si(1, 3, 1) = Inf;  % above the diagonal: not read, still a fault in the data
Tn = start;  Tn(3, 3, 1) = -Inf;
Sd = S;  Sd(2, 2, 2) = 0;
Sm = S;  Sm(1, 1, 1) = -1;
bad = start;  bad(:, :, 2) = [1 2 0; 2 1 0; 0 0 1];
Sx = S;  Sx(2, 1, 2) = 2 * sqrt(S(1, 1, 2) * S(2, 2, 2));
cases = [cases; {
  'nonFinite', with(1, Sn), 'NaN in S', 'S (input 1) holds nan at (2, 1, 2)'
  'nonFinite', with(1, Si), 'Inf in S above the diagonal', ''
  'nonFinite', with(5, Tn), '-Inf in Theta0', 'Theta0 (input 5) holds -inf at (3, 3, 1)'
  'nonFinite', with(5, sparse(reshape(Tn, 3, 6)) + sparse(2, 5, NaN, 3, 6)), 'NaN in a sparse Theta0', ...
  'Theta0 (input 5) holds -inf at (3, 3, 1)'
  'badDiagonal', with(1, Sd), 'a zero variance', 'S (input 1) holds 0 at (2, 2, 2)'
  'badDiagonal', with(1, Sm), 'a negative variance', ''
  'startNotPositiveDefinite', with(5, bad), 'Theta0 indefinite in layer 2', 'Theta0(:, :, 2) (input 5) is not positive definite'
  'notPositiveSemidefinite', with(1, Sx), 'S indefinite in layer 2', 'S(:, :, 2) (input 1) is not positive semidefinite'
}];
expect_rejected(T, 'proxnewton', cases, good, 2);
end
