function test_fused_precision(moduleDir, sourceDir, binaryDir) %#ok<INUSD>
% fused_precision as a caller sees it: optimal fits at lambda2 > 0 by an
% independent check, screened equal to unscreened, warm starts, the
% iteration limit, the data forms and scalings, progress lines, and every
% bad input by identifier with nothing changed.
T = harness();
addpath(fullfile(sourceDir, 'toolbox'));
addpath(moduleDir);

%% Optimal at lambda2 > 0, and screening changes nothing
% name, p, n (per layer), true group size, Weights, lambda1, lambda2
cases = {
  'three layers',               30, [60 70 80],         10, 'samples', 20,   10
  'five layers, n < p',         25, [15 20 25 30 18],   5,  'samples', 9,    5
  'two layers, equal weights',  40, [50 50],            8,  'equal',   0.3,  0.15
};
for c = 1:size(cases, 1)
  [name, p, n, group, weighting, lambda1, lambda2] = cases{c, :};
  X = seeded_layers(p, n, 200 + c, group);
  K = numel(n);
  fit = fused_precision(X, lambda1, lambda2, 'Weights', weighting, 'Tolerance', 1e-9);
  whole = fused_precision(X, lambda1, lambda2, 'Weights', weighting, 'Tolerance', 1e-9, 'Screening', false);
  S = sample_covariances(X);
  T.ok(fit.converged && fit.residual <= 1e-9, sprintf('%s: converged, residual %.2e', name, fit.residual));
  v = kkt_violation(fit.Theta, S, fit.weights, lambda1, lambda2);
  T.ok(v <= 1e-6, sprintf('%s: optimality conditions hold (violation %.2e)', name, v));
  % The check can fail: move one edge by 1%.
  bent = fit.Theta;
  [i, j] = find(tril(bent(:, :, 1), -1), 1);
  bent(i, j, 1) = 1.01 * bent(i, j, 1);
  bent(j, i, 1) = bent(i, j, 1);
  T.ok(kkt_violation(bent, S, fit.weights, lambda1, lambda2) > 100 * max(v, 1e-9), ...
       [name ': the check rejects a perturbed estimate']);
  T.ok(max(abs(fit.Theta(:) - whole.Theta(:))) <= 1e-6 * max(abs(whole.Theta(:))), ...
       [name ': screened and whole solves agree']);
  T.ok(max(fit.blocks) > 1 && max(whole.blocks) == 1, sprintf('%s: %d blocks screened', name, max(fit.blocks)));
  symmetricPD = true;
  for k = 1:K
    [~, failed] = chol(fit.Theta(:, :, k));
    symmetricPD = symmetricPD && ~failed && isequal(fit.Theta(:, :, k), fit.Theta(:, :, k).');
  end
  T.ok(symmetricPD, [name ': every layer exactly symmetric and positive definite']);
  T.ok(abs(fit.objective - objective(fit.Theta, S, fit.weights, lambda1, lambda2)) <= 1e-12 * abs(fit.objective), ...
       [name ': the objective reported is the objective at Theta']);
  % Fusion at work: some edges hold exactly the same value in consecutive layers.
  lower = repmat(tril(true(p), -1), [1, 1, K - 1]);
  same = fit.Theta(:, :, 1:K - 1) == fit.Theta(:, :, 2:K) & fit.Theta(:, :, 1:K - 1) ~= 0 & lower;
  T.ok(any(same(:)), [name ': fused edges are exactly equal across layers']);
  T.ok(all(fit.edges > 0) && isequal(fit.edges, squeeze(sum(sum(fit.Theta ~= 0 & repmat(tril(true(p), -1), [1 1 K]), 1), 2)).'), ...
       [name ': edges counts the pairs of each layer']);
end

%% Warm starts
X = seeded_layers(40, [50 60 70], 31, 8);
base = fused_precision(X, 15, 6);
cold = fused_precision(X, 14.7, 5.9);
warm = fused_precision(X, 14.7, 5.9, 'Start', base);
% Each is within the default tolerance 1e-6 of the residual, which here
% means about 2e-5 of the largest entry.
T.ok(max(abs(cold.Theta(:) - warm.Theta(:))) <= 1e-4 * max(abs(cold.Theta(:))), ...
     'a warm start gives the same solution as a cold start');
T.ok(warm.iterations <= 0.6 * cold.iterations, ...
     sprintf('a warm start takes clearly fewer iterations (%d against %d)', warm.iterations, cold.iterations));
other = fused_precision(X, 30, 6);   % other blocks than base's
T.ok(max(other.blocks) ~= max(base.blocks), 'the blocks differ between the two weights');
again = fused_precision(X, 15, 6, 'Start', other);
T.ok(again.converged && max(abs(again.Theta(:) - base.Theta(:))) <= 1e-5 * max(abs(base.Theta(:))), ...
     'a start with other blocks still reaches the solution');

%% The iteration limit warns, and the fit continues from where it stopped
lastwarn('', '');
printed = evalc('short = fused_precision(X, 15, 6, ''MaxIterations'', 3);');
[~, id] = lastwarn();
T.ok(strcmp(id, 'fused_precision:notConverged') && ~short.converged, ...
     'the iteration limit raises fused_precision:notConverged and converged = false');
T.ok(short.residual > 1e-6, 'a fit stopped early reports its residual above the tolerance');
[~, failed] = chol(short.Theta(:, :, 1));
T.ok(~failed, 'a fit stopped early is still positive definite');
resumed = fused_precision(X, 15, 6, 'Start', short);
T.ok(resumed.converged && max(abs(resumed.Theta(:) - base.Theta(:))) <= 1e-5 * max(abs(base.Theta(:))), ...
     'passing it back as Start continues to the solution');

%% Data forms, shapes and scalings
S = sample_covariances(X);
fromS = fused_precision(S, 15, 6, 'SampleSizes', [50 60 70]);
% The data's blocks form their covariances from the data, block by block,
% so the two agree to rounding, not to the bit.
T.ok(isequal(fromS.blocks, base.blocks) && ...
     max(abs(fromS.Theta(:) - base.Theta(:))) <= 1e-10 * max(abs(base.Theta(:))), ...
     'a covariance stack with SampleSizes gives the fit of the data');
one = fused_precision(X(1), 9, 0);
T.ok(one.converged && size(one.Theta, 3) == 1, 'K = 1');
column = fused_precision({X{1}(:, 3), X{2}(:, 3)}, 9, 6);
v1 = mean((X{1}(:, 3) - mean(X{1}(:, 3))).^2);
T.ok(abs(column.Theta(1, 1, 1) - 1 / v1) <= 4 * eps(1 / v1) && column.converged, ...
     'p = 1: Theta is 1/variance');
equal = fused_precision(X, 0.15, 0.1, 'Weights', 'equal');
ones3 = fused_precision(X, 0.15, 0.1, 'Weights', [1 1 1]);
T.bits(equal.Theta, ones3.Theta, '''equal'' weights are w = 1');
tall = fused_precision(X.', 15, 6);
T.bits(tall.Theta, base.Theta, 'a K-by-1 cell equals a 1-by-K one');

c = 7;
scaled = fused_precision(cellfun(@(x) c * x, X, 'UniformOutput', false), 9, 6);
unscaled = fused_precision(X, 9 / c^2, 6 / c^2);
T.ok(max(abs(c^2 * scaled.Theta(:) - unscaled.Theta(:))) <= 1e-5 * max(abs(unscaled.Theta(:))), ...
     'scaling the data by c equals dividing both weights by c^2');
T.ok(abs(scaled.iterations - unscaled.iterations) <= 10, ...
     sprintf('and takes as many iterations (%d against %d): the solver is scale-free', ...
             scaled.iterations, unscaled.iterations));

mixed = cellfun(@(x) bsxfun(@times, x, 10 .^ (0:39)), X, 'UniformOutput', false);   % units 1 to 1e39
std1 = fused_precision(mixed, 9, 6, 'Standardize', true);
R = S;
for k = 1:3
  d = sqrt(diag(S(:, :, k)));
  R(:, :, k) = S(:, :, k) ./ (d * d.');
  Rk = (R(:, :, k) + R(:, :, k).') / 2;
  Rk(1:41:end) = 1;
  R(:, :, k) = Rk;
end
std2 = fused_precision(R, 9, 6, 'SampleSizes', [50 60 70]);
T.ok(max(abs(std1.Theta(:) - std2.Theta(:))) <= 1e-6 * max(abs(std2.Theta(:))) && std1.converged, ...
     'Standardize solves the problem of the correlation matrices, whatever the units');
T.ok(max(abs(std1.scale(:, 2) ./ (sqrt(diag(S(:, :, 2))) .* 10 .^ (0:39).') - 1)) <= 1e-12, ...
     'scale holds the standard deviations');

%% lambda2 = 0: layer by layer where the layers' own blocks are smaller
% Layer 1 pairs variables (1,2), (3,4), ..., layer 2 pairs (2,3), (4,5), ...:
% together they chain all 20 into one block, each alone into blocks of 2.
randn('state', 3);
Z = cell(1, 2);
for k = 1:2
  Z{k} = randn(80, 20);
  for i = k:2:19
    Z{k}(:, i + 1) = Z{k}(:, i) + 0.5 * randn(80, 1);
  end
end
split = fused_precision(Z, 40, 0);
alone = {fused_precision(Z(1), 40, 0), fused_precision(Z(2), 40, 0)};
T.ok(split.converged && max(split.blocks) == 1, 'lambda2 = 0: the layers'' graphs join into one block');
T.bits(split.Theta, cat(3, alone{1}.Theta, alone{2}.Theta), ...
       'lambda2 = 0: each layer is solved as the single-layer problem it is');
T.ok(abs(split.objective - alone{1}.objective - alone{2}.objective) <= 1e-12 * abs(split.objective) && ...
     isequal(split.edges, [alone{1}.edges, alone{2}.edges]), ...
     'lambda2 = 0: objective and edges are the layers'' own');

%% Progress lines
out = evalc('fused_precision(X, 9, 6, ''Verbose'', true);');
T.ok(~isempty(strfind(out, 'block 1 of')) && ~isempty(strfind(out, 'iteration')) && ...
     ~isempty(strfind(out, 'residual')) && ~isempty(strfind(out, 'converged')), ...
     'Verbose names the block, the iteration and the residual');
T.ok(isempty(evalc('fused_precision(X, 9, 6);')), 'silent by default');

%% 'Method', 'admm' is the Newton solve with a warning; parallel workers give the serial fit
% Variables in groups of 5 make many blocks at these weights.
Xg = seeded_layers(60, [40 50 45], 11, 5);
serial = fused_precision(Xg, 12, 4);
lastwarn('', '');
admm = fused_precision(Xg, 12, 4, 'Method', 'admm');
[~, id] = lastwarn();
T.ok(strcmp(id, 'fused_precision:admmRetired') && strcmp(admm.options.Method, 'newton'), ...
     '''Method'', ''admm'' warns that the Newton method solves it, and says so in the options');
T.bits(admm.Theta, serial.Theta, '''Method'', ''admm'' gives the Newton fit bit for bit');
threads = blasthreads();
two = fused_precision(Xg, 12, 4, 'Parallel', 2);
T.ok(max(serial.blocks) >= 4 && serial.converged, sprintf('a fit of %d blocks', max(serial.blocks)));
T.bits(two.Theta, serial.Theta, '2 workers give the serial fit bit for bit (same BLAS threads)');
T.ok(two.iterations == serial.iterations && isequal(two.blocks, serial.blocks) && two.options.Parallel == 2, ...
     '2 workers report the serial iterations and blocks');
% With another BLAS thread count than the workers', only the tolerance holds.
blasthreads(2);
other = fused_precision(Xg, 12, 4);
blasthreads(threads);
T.ok(max(abs(other.Theta(:) - serial.Theta(:))) <= 1e-5 * max(abs(serial.Theta(:))), ...
     'with 2 BLAS threads the fit agrees to the tolerance');
printed = evalc('fused_precision(Xg, 12, 4, ''Parallel'', 3, ''Verbose'', true);');
each = max(1, min(threads, floor(nproc() / 3)));
T.ok(~isempty(strfind(printed, sprintf('blocks solved on 3 workers, %d BLAS thread', each))), ...
     'Verbose says how many workers and BLAS threads ran');

%% Bad input: each raises its identifier and changes nothing
good = X;
Sbad = S;
Sbad(2, 1, 1) = Sbad(2, 1, 1) + 0.1;
indefinite = S;
indefinite(:, :, 2) = indefinite(:, :, 2) - 2 * eye(40);
zeroVar = X;
zeroVar{2}(:, 5) = 3;
zeroS = S;
zeroS(4, :, 1) = 0;
zeroS(:, 4, 1) = 0;
few = X;
few{3} = few{3}(1, :);
nan = X;
nan{2}(3, 4) = NaN;
tiny = {randn(5, 12), randn(6, 12)};
% No minimiser although sum_k S_k is non-singular: the null vectors (1,1)
% and (1,2) of S1 and S2 share no direction, but t*[1 1; 1 1] and
% t/2*[1 2; 2 4] have the same off-diagonal, so with lambda1 = 0 Theta can
% grow along them without bound.
S1 = [1 -1; -1 1];
S2 = [4 -2; -2 1];
notFit = struct('Theta', zeros(3, 3, 3));
underflow = X;
underflow{2}(:, 5) = 1e-170 * underflow{2}(:, 5);   % its variance, 1e-340, is not a double
overflow = X;
overflow{2}(7, 5) = 1e300;
withNaN = ones(40);
withNaN(3, 2) = NaN;
withNaN(2, 3) = NaN;
rows = {
  'badData',            {'x', 1, 1},                                  'text as data'
  'badData',            {{}, 1, 1},                                   'an empty cell'
  'badData',            {{'abc'}, 1, 1},                              'a cell of text'
  'pMismatch',          {{randn(10, 3), randn(14, 12)}, 1, 1},        'layers with different p'
  'pMismatch',          {{randn(12, 5), randn(10, 7)}, 1, 1},         'different p and n: not read as transposed'
  'notSquare',          {randn(3, 4), 1, 1, 'SampleSizes', 10},       'a non-square S'
  'notSymmetric',       {Sbad, 1, 1, 'SampleSizes', [50 60 70]},      'a non-symmetric S'
  'notCovariance',      {indefinite, 1, 1, 'SampleSizes', [50 60 70]}, 'an indefinite S'
  'notReal',            {{complex(randn(5, 2), 1)}, 1, 1},            'complex data'
  'nonFinite',          {nan, 1, 1},                                  'a NaN in the data'
  'tooFewSamples',      {few, 1, 1},                                  'one sample in a layer'
  'tooFewSamples',      {S, 1, 1, 'SampleSizes', [50 1 70]},          'SampleSizes below 2'
  'zeroVariance',       {zeroVar, 1, 1},                              'a constant variable'
  'zeroVariance',       {zeroS, 1, 1, 'SampleSizes', [50 60 70]},     'a zero variance in S'
  'noMinimizer',        {tiny, 0, 0},                                 'lambda1 = lambda2 = 0 with n < p'
  'noMinimizer',        {tiny, 0, 1},                                 'lambda1 = 0 and sum_k w_k*S_k singular'
  'noMinimizer',        {cat(3, S1, S2), 0, 1, 'SampleSizes', [10 10]}, 'lambda1 = 0, no minimiser'
  'badLambda',          {X, -1, 1},                                   'a negative lambda1'
  'badLambda',          {X, 1, NaN},                                  'a NaN lambda2'
  'badLambda',          {X, Inf, 1},                                  'an infinite lambda1'
  'badLambda',          {X, [1 2], 1},                                'a vector lambda1'
  'badWeights',         {X, 1, 1, 'Weights', [1 -1 1]},               'a negative weight'
  'badWeights',         {X, 1, 1, 'Weights', [1 1]},                  'too few weights'
  'badWeights',         {X, 1, 1, 'Weights', 'sample'},               'an unknown weighting'
  'missingSampleSizes', {S, 1, 1},                                    'a covariance stack without SampleSizes'
  'missingSampleSizes', {randn(30, 8, 3), 1, 1},                      'a 3-D data stack, not a cell'
  'missingSampleSizes', {randn(30, 8), 1, 1},                         'one data matrix, not in a cell'
  'variablesAsRows',    {{randn(12, 5), randn(12, 7)}, 1, 1},         'p-by-n_k layers (variables as rows)'
  'variablesAsRows',    {{randn(12, 30), randn(12, 40)}, 1, 1},       'p-by-n_k layers with n_k > p'
  'zeroVariance',       {underflow, 1, 1},                            'a variable whose variance underflows'
  'nonFinite',          {overflow, 1, 1},                             'a variable whose variance overflows'
  'badNames',           {X, 1, 1, 'LayerNames', {'a', ['x'; 'y'], 'c'}}, 'a layer name of two rows'
  'badNames',           {X, 1, 1, 'VariableNames', char('a', 'b')},   'two names in a char matrix for 40 variables'
  'badOption',          {X, 1, 1, 'Fusion', ['all'; 'all']},          'a Fusion of two rows'
  'badOption',          {X, 1, 1, 'Missing', struct()},               'a struct as Missing'
  'badOption',          {X, 1, 1, 'Tolerance', {1e-3}},               'a cell as Tolerance'
  'badOption',          {X, 1, 1, 'Tolerance', complex(1e-3, 0)},     'a complex Tolerance'
  'badOption',          {X, 1, 1, 'LowMemory', ['ab'; 'cd']},         'a LowMemory of two rows of text'
  'badOption',          {X, 1, 1, 'Parallel', {2}},                   'a cell as Parallel'
  'badWeights',         {X, 1, 1, 'Weights', [1 1i 1]},               'complex weights'
  'badWeights',         {X, 1, 1, 'Weights', {1, 1, 1}},              'weights in a cell'
  'badSampleSizes',     {S, 1, 1, 'SampleSizes', [50 60i 70]},        'complex SampleSizes'
  'badPenaltyWeights',  {X, 1, 1, 'PenaltyWeights', sparse(ones(40))}, 'sparse PenaltyWeights'
  'badPenaltyWeights',  {X, 1, 1, 'PenaltyWeights', withNaN},         'PenaltyWeights holding NaN'
  'badPenaltyWeights',  {X, 1, 1, 'PenaltyWeights', {ones(40)}},      'PenaltyWeights in a cell'
  'startMismatch',      {X, 1, 1, 'Start', struct('Theta', [])},      'a Start with an empty Theta'
  'badSampleSizes',     {S, 1, 1, 'SampleSizes', [50 60]},            'SampleSizes of the wrong length'
  'badSampleSizes',     {S, 1, 1, 'SampleSizes', [50 60.5 70]},       'fractional SampleSizes'
  'badSampleSizes',     {X, 1, 1, 'SampleSizes', [50 60 71]},         'SampleSizes that contradict the data'
  'badOption',          {X, 1, 1, 'maxiter', 10},                     'an unknown option name'
  'badOption',          {X, 1, 1, 'Verbose'},                         'an option without a value'
  'badOption',          {X, 1, 1, 'Tolerance', 0},                    'a zero tolerance'
  'badOption',          {X, 1, 1, 'MaxIterations', 2.5},              'a fractional iteration limit'
  'badOption',          {X, 1, 1, 'Verbose', 'yes'},                  'a non-logical flag'
  'badOption',          {X, 1, 1, 'Method', 'lbfgs'},                 'an unknown method'
  'badOption',          {X, 1, 1, 'Parallel', 0},                     'zero workers'
  'badOption',          {X, 1, 1, 'Parallel', 2.5},                   'a fractional worker count'
  'badOption',          {X, 1, 1, 'tolerance', 1e-6, 'Tolerance', 1e-7}, 'an option given twice'
  'startMismatch',      {X, 1, 1, 'Start', one},                      'a Start fit of another K'
  'startMismatch',      {X, 1, 1, 'Start', notFit},                   'a Start that is no fit'
};
for r = 1:size(rows, 1)
  [mnemonic, args, what] = rows{r, :};
  snaps = cellfun(@snapshot, args, 'UniformOutput', false);
  T.error(['fused_precision:' mnemonic], @() fused_precision(args{:}), what);
  T.unchanged(args, snaps, what);
end
T.ok(isequal(snapshot(good), snapshot(X)), 'the data survive every call');
% The layer that differs is named, also beyond the first four.
sixLayers = repmat({randn(2, 3)}, 1, 6);
sixLayers{5} = randn(2, 2);
T.error('fused_precision:variablesAsRows', @() fused_precision(sixLayers, 1, 1), ...
        'six layers of 2 rows, the fifth of 2 columns', 'X{5} is 2-by-2');
% Accepted forms: a char matrix of names is one name per row (trailing
% blanks dropped), and numbers come in any class or storage.
names = char(arrayfun(@(i) sprintf('gene%d', i), 1:40, 'UniformOutput', false));
named = fused_precision(X, 15, 6, 'VariableNames', names, 'Tolerance', sparse(1e-6), 'MaxIterations', int32(200));
T.ok(isequal(named.variableNames, cellstr(names).'), 'VariableNames as a char matrix: one name per row');
T.bits(named.Theta, base.Theta, 'sparse and integer option values are read as their doubles');
T.finish();
end

function f = objective(Theta, S, w, lambda1, lambda2)
[p, ~, K] = size(Theta);
off = ~eye(p);
f = 0;
for k = 1:K
  A = Theta(:, :, k);
  f = f + w(k) * (-log(det(A)) + trace(S(:, :, k) * A)) + lambda1 * sum(abs(A(off)));
  if k < K
    B = Theta(:, :, k + 1);
    f = f + lambda2 * sum(abs(B(off) - A(off)));
  end
end
end
