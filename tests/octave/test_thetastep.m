function test_thetastep(moduleDir, sourceDir, binaryDir)
% What a caller of the built thetastep module sees: the call forms and
% shapes, agreement with a plain evaluation through Octave's eig, exact
% symmetry, inputs left unchanged bit for bit, every rejected call by
% identifier, the help text, and the help file's error when the module is
% not built.
addpath(moduleDir);
T = harness();
T.ok(strcmp(which('thetastep'), fullfile(moduleDir, ['thetastep.' mexext])), ...
     'thetastep resolves to the built module');

callForms(T);
againstEig(T);
shapes(T);
rejectedCalls(T);
expect_not_built(T, 'thetastep', moduleDir, sourceDir, binaryDir, {eye(2), eye(2), 1, 1});

expect_documented_ids(T, 'thetastep', 'THETASTEP  Theta step of ADMM');
T.finish();
end

function [A, S, w, rho] = randomCall(p, K)
A = zeros(p, p, K);
S = zeros(p, p, K);
for k = 1:K
  X = randn(2 * p, p);
  S(:, :, k) = X' * X / (2 * p);
  M = randn(p);
  A(:, :, k) = eye(p) + 0.2 * (M + M');
end
w = 1 + 10 * rand(1, K);
rho = 0.1 + 5 * rand;
end

function callForms(T)
rand('state', 3);  randn('state', 3);
[A, S, w, rho] = randomCall(6, 3);
args = {A, S, w, rho};
snaps = cellfun(@snapshot, args, 'UniformOutput', false);
T1 = thetastep(A, S, w, rho);
[T2, ld2] = thetastep(A, S, w, rho);
[T3, ld3, Ti3] = thetastep(A, S, w, rho);
thetastep(A, S, w, rho);
T0 = ans;
T.bits(T2, T1, 'T with two outputs equals T with one');
T.bits(T3, T1, 'T with three outputs equals T with one');
T.bits(T0, T1, 'called with no output, T lands in ans');
T.bits(ld3, ld2, 'logdetT is the same with and without Tinv');
T.ok(isequal(size(T1), [6 6 3]) && isequal(size(ld2), [1 3]) && isequal(size(Ti3), [6 6 3]), ...
     'T and Tinv are 6-by-6-by-3, logdetT 1-by-3');
T.ok(isreal(T1) && isreal(ld2) && isreal(Ti3) && isa(T1, 'double'), 'real double outputs');
T.unchanged(args, snaps, 'every call form');
T.bits(thetastep(A, S, w(:), rho), T1, 'w as a column gives the same T');
% Only the lower triangles are read.
Au = A;  Su = S;
Au(repmat(triu(true(6), 1), [1 1 3])) = 1e3;
Su(repmat(triu(true(6), 1), [1 1 3])) = -7;
T.bits(thetastep(Au, Su, w, rho), T1, 'the parts above the diagonals of A and S are not read');
end

% Octave's own evaluation of the closed form, the way the solver in
% examples/ did it before the module existed.
function [Te, lde, Tie] = plainStep(A, S, w, rho)
[p, ~, K] = size(A);
Te = zeros(size(A));  Tie = Te;  lde = zeros(1, K);
for k = 1:K
  B = rho * A(:, :, k) - w(k) * S(:, :, k);
  [Q, D] = eig((B + B') / 2);
  d = diag(D);
  r = sqrt(d .^ 2 + 4 * rho * w(k));
  t = zeros(p, 1);
  t(d >= 0) = (d(d >= 0) + r(d >= 0)) / (2 * rho);
  t(d < 0) = 2 * w(k) ./ (r(d < 0) - d(d < 0));
  Te(:, :, k) = Q * diag(t) * Q';
  Tie(:, :, k) = Q * diag(1 ./ t) * Q';
  lde(k) = sum(log(t));
end
end

function againstEig(T)
for seed = 1:40
  rand('state', seed);  randn('state', seed);
  p = randi(12);
  K = randi(4);
  [A, S, w, rho] = randomCall(p, K);
  if mod(seed, 4) == 0  % extreme weights and penalties
    w = 10 .^ (6 * rand(1, K) - 3);
    rho = 10 ^ (6 * rand - 3);
  end
  label = sprintf('seed %d (p = %d, K = %d, rho = %.17g)', seed, p, K, rho);
  [Tm, ldm, Tim] = thetastep(A, S, w, rho);
  [Te, lde, Tie] = plainStep(A, S, w, rho);
  % Both solvers are backward stable: T moves by at most ||dB||/rho, Tinv
  % by ||dB||/w, log t_i by ||dB||/(2*sqrt(rho*w)).
  ok = true;  sym = true;  pd = true;  logdetOk = true;
  for k = 1:K
    B = rho * A(:, :, k) - w(k) * S(:, :, k);
    c = 100 * p * eps;
    nB = norm(B, 'fro');
    ok = ok && max(max(abs(Tm(:, :, k) - Te(:, :, k)))) <= c * (nB / rho + norm(Te(:, :, k), 'fro')) ...
            && max(max(abs(Tim(:, :, k) - Tie(:, :, k)))) <= c * (nB / w(k) + norm(Tie(:, :, k), 'fro')) ...
            && abs(ldm(k) - lde(k)) <= c * p * (nB / (2 * sqrt(rho * w(k))) + max(abs(log(eig(Te(:, :, k))))));
    sym = sym && isequal(Tm(:, :, k), Tm(:, :, k)') && isequal(Tim(:, :, k), Tim(:, :, k)');
    [R, fault] = chol(Tm(:, :, k));
    pd = pd && fault == 0;
    if fault == 0
      logdetOk = logdetOk && abs(2 * sum(log(diag(R))) - ldm(k)) <= 1e-10 * max(1, abs(ldm(k))) * cond(Te(:, :, k));
    end
  end
  T.ok(ok, [label ': T, Tinv and logdetT agree with eig']);
  T.ok(sym, [label ': T and Tinv exactly symmetric']);
  T.ok(pd, [label ': T positive definite']);
  T.ok(logdetOk, [label ': logdetT agrees with chol']);
end
end

function shapes(T)
[Tm, ld, Ti] = thetastep(zeros(4, 4, 0), zeros(4, 4, 0), zeros(1, 0), 1);
T.ok(isequal(size(Tm), [4 4 0]) && isequal(size(ld), [1 0]) && isequal(size(Ti), [4 4 0]), ...
     'K = 0: empty outputs of the right shapes');
[Tm, ld] = thetastep(zeros(0, 0, 3), zeros(0, 0, 3), [1 2 3], 1);
T.ok(isequal(size(Tm), [0 0 3]) && isequal(ld, [0 0 0]), 'p = 0: logdetT is zero');
% p = 1, stated values: t = (3 + 5)/2 = 4 and t = 8/(5 + 3) = 1.
[Tm, ld, Ti] = thetastep(cat(3, 7, 1), cat(3, 1, 1), [4 4], 1);
T.bits(Tm, cat(3, 4, 1), 'p = 1: T is the root on both branches');
T.bits(ld, [log(4) 0], 'p = 1: logdetT');
T.bits(Ti, cat(3, 0.25, 1), 'p = 1: Tinv');
end

function rejectedCalls(T)
randn('state', 5);
[A, S, w, rho] = randomCall(3, 2);
good = {A, S, w, rho};
cases = {
  'nargin', {}, 'no inputs'
  'nargin', good(1:3), '3 inputs'
  'nargin', [good {1}], '5 inputs'
};
kinds = {single(A), 'single'; int32(A), 'int32'; A > 0, 'logical'; A + 1i, 'complex';
         sparse(A(:, :, 1)), 'sparse'; {A}, 'cell'};
for j = 1:size(kinds, 1)
  for slot = 1:2
    args = good;
    args{slot} = kinds{j, 1};
    cases(end + 1, :) = {'notRealFullDouble', args, sprintf('input %d %s', slot, kinds{j, 2})};
  end
end
cases(end + 1, :) = {'notRealFullDouble', {A, S, single(w), rho}, 'w single'};
cases(end + 1, :) = {'notRealFullDouble', {A, S, int8([1 2]), rho}, 'w int8'};
for bad = {randn(3, 4, 2), randn(1, 3), randn(3, 3, 2, 2)}
  cases(end + 1, :) = {'notSquareStack', {bad{1}, S, w, rho}, sprintf('A of size %s', mat2str(size(bad{1})))};
  cases(end + 1, :) = {'notSquareStack', {A, bad{1}, w, rho}, sprintf('S of size %s', mat2str(size(bad{1})))};
end
cases(end + 1, :) = {'shapeMismatch', {A, S(1:2, 1:2, :), w, rho}, 'S of another order'};
cases(end + 1, :) = {'shapeMismatch', {A, S(:, :, 1), w, rho}, 'S with one layer'};
cases(end + 1, :) = {'tooLarge', {zeros(46341, 46341, 0), zeros(46341, 46341, 0), [], 1}, 'p = 46341'};
cases(end + 1, :) = {'tooLarge', {zeros(32767, 32767, 0), zeros(32767, 32767, 0), [], 1}, 'p = 32767'};
cases(end + 1, :) = {'tooLarge', {zeros(0, 0, 2^31), zeros(0, 0, 2^31), [], 1}, 'K = 2^31'};
for bad = {1, [1 2 3], [1 2; 3 4], zeros(1, 1, 2), [1 0], [1 -2], [NaN 1], [1 Inf]}
  cases(end + 1, :) = {'badWeights', {A, S, bad{1}, rho}, sprintf('w = %s of size %s', mat2str(bad{1}(:)'), mat2str(size(bad{1})))};
end
for bad = {[1 2], 1 + 2i, 'a', [], true, {1}}
  cases(end + 1, :) = {'notRealScalar', {A, S, w, bad{1}}, sprintf('rho of class %s, size %s', class(bad{1}), mat2str(size(bad{1})))};
end
for bad = {0, -1, -Inf, Inf, NaN}
  cases(end + 1, :) = {'badRho', {A, S, w, bad{1}}, sprintf('rho = %g', bad{1})};
end
An = A;  An(3, 1, 2) = NaN;
Si = S;  Si(1, 3, 1) = -Inf;  % above the diagonal: not read, still a fault in the data
cases(end + 1, :) = {'nonFinite', {An, S, w, rho}, 'NaN in A'};
cases(end + 1, :) = {'nonFinite', {A, Si, w, rho}, '-Inf in S above the diagonal'};
cases(end + 1, :) = {'notRepresentable', {1e300 * A, S, w, 1e10}, 'rho*A overflows'};
expect_rejected(T, 'thetastep', cases, good, 3);
end
