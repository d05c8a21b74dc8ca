function test_reliability(moduleDir, sourceDir, binaryDir) %#ok<INUSD>
% Hostile calls that once gave a wrong answer called converged, or an error
% naming module inputs the caller never passed. Each row is the right
% answer, converged = false, or an identified error of the toolbox.
T = harness();
addpath(fullfile(sourceDir, 'toolbox'));
addpath(moduleDir);
warning('off', 'fused_precision:notConverged');

randn('state', 7);
b = randn(60, 8);
X = cell(1, 3);
for k = 1:3
  X{k} = b + 0.7 * randn(60, 8);
end
ref = fused_precision(X, 5, 2);
T.ok(ref.converged && ref.gap <= 1e-6 * 8 * sum(ref.weights), 'the reference fit is certified');
near = @(fit, target) max(abs(fit.Theta(:) - target(:))) <= 1e-5 * max(abs(target(:)));

%% A start of the wrong scale is not accepted at iteration 0
% A row that raises counts as failed, and the rows after it still run.
try
  for c = [1e-8 1e-7]
    Xs = cellfun(@(x) x * sqrt(c), X, 'UniformOutput', false);
    % A fit of data scaled by sqrt(c) is the fit of X times 1/c: a start c
    % times too large (or small) for X.
    o = fused_precision(Xs, 5 * c, 2 * c);
    fit = fused_precision(X, 5, 2, 'Start', o);
    T.ok(fit.iterations > 0 && (~fit.converged || near(fit, ref.Theta)), ...
         sprintf('Start of %g times the scale: %d iterations, converged %d, the cold answer', ...
                 1 / c, fit.iterations, fit.converged));
  end
  start = ref;
  for c = [1e9 1e150]
    [Theta, info] = proxnewton(sample_covariances(X), ref.weights, 5, 2, ref.Theta * c, 1e-6, 200, 1);
    % Not converged (it may find no step at all from so far off), or the answer.
    T.ok(~strcmp(info.status, 'converged') || ...
         max(abs(Theta(:) - ref.Theta(:))) <= 1e-5 * max(abs(ref.Theta(:))), ...
         sprintf('proxnewton from %g times the solution: %s after %d iterations, never a wrong answer called converged', ...
                 c, info.status, info.iterations));
  end
catch err
  T.ok(false, sprintf('A start of the wrong scale is not accepted at iteration 0: %s (%s)', err.message, err.identifier));
end

%% Tiny lambda1 with n < p: no false convergence
% A row that raises counts as failed, and the rows after it still run.
try
  randn('state', 11);
  Y = {randn(3, 6)};
  fit = fused_precision(Y, 1e-12, 0);
  T.ok(~fit.converged, sprintf('lambda1 = 1e-12, n = 3 < p = 6: not converged (gap %.3g)', fit.gap));
catch err
  T.ok(false, sprintf('Tiny lambda1 with n < p: no false convergence: %s (%s)', err.message, err.identifier));
end

%% No minimiser: an indefinite S
% A row that raises counts as failed, and the rows after it still run.
try
  T.error('proxnewton:notPositiveSemidefinite', @() proxnewton([1 2; 2 1], 1, 0.5, 0, [], 1e-6, 1e5, 1), ...
          'proxnewton refuses S = [1 2; 2 1]');
  T.error('fused_precision:notCovariance', @() fused_precision([1 2; 2 1], 0.5, 0, 'SampleSizes', 5), ...
          'fused_precision refuses S = [1 2; 2 1]');
catch err
  T.ok(false, sprintf('No minimiser: an indefinite S: %s (%s)', err.message, err.identifier));
end

%% Huge lambda2: the fully fused fit, the same for every weight above the bound
% A row that raises counts as failed, and the rows after it still run.
try
  atInf = fused_precision(X, 5, Inf);
  fused = true;
  for k = 2:3
    d = atInf.Theta(:, :, k) - atInf.Theta(:, :, 1);
    fused = fused && all(d(~eye(8)) == 0);
  end
  T.ok(atInf.converged && fused, 'lambda2 = Inf: converged and fully fused');
  for l2 = [1e12 1e16 1e18 1e50]
    fit = fused_precision(X, 5, l2);
    T.ok(fit.converged, sprintf('lambda2 = %g converges', l2));
    T.bits(fit.Theta, atInf.Theta, sprintf('lambda2 = %g: the fit of lambda2 = Inf', l2));
  end
  T.ok(atInf.lambda2 == Inf && atInf.lambda2Used < 1e6, 'the fit reports the bound it solved at');
  T.ok(max(abs(fused_precision(X, 5, atInf.lambda2Used).Theta(:) - atInf.Theta(:))) == 0, ...
       'solving at the reported bound gives the same bits');
catch err
  T.ok(false, sprintf('Huge lambda2: the fully fused fit, the same for every weight above the bound: %s (%s)', err.message, err.identifier));
end

%% One nearly constant variable in one layer spoils nothing else
% A row that raises counts as failed, and the rows after it still run.
try
  Xb = X;
  Xb{2}(:, 8) = 1e-15 * randn(60, 1);
  lastwarn('');
  fit = fused_precision(Xb, 5, 2);
  [~, warned] = lastwarn();
  T.ok(fit.converged && fit.gap <= 1e-6 * 8 * sum(fit.weights) && isempty(warned), ...
       sprintf('variance 1e-30 in one layer: converged, gap %.2e, no warning', fit.gap));
  T.ok(all(fit.edges > 0), sprintf('edges in every layer (%s)', int2str(fit.edges)));
  v = kkt_violation(fit.Theta, sample_covariances(Xb), fit.weights, 5, 2);
  T.ok(v <= 1e-6, sprintf('and optimal by the independent check (violation %.2e)', v));
catch err
  T.ok(false, sprintf('One nearly constant variable in one layer spoils nothing else: %s (%s)', err.message, err.identifier));
end

%% Data of any overall scale
% A row that raises counts as failed, and the rows after it still run.
try
  for c = [1e-150 1e-80 1e80]
    Xc = cellfun(@(x) x * c, X, 'UniformOutput', false);
    fit = fused_precision(Xc, 5 * c ^ 2, 2 * c ^ 2);
    T.ok(fit.converged && isfinite(fit.residual) && isfinite(fit.objective) && ...
         max(abs(fit.Theta(:) * c ^ 2 - ref.Theta(:))) <= 1e-8 * max(abs(ref.Theta(:))), ...
         sprintf('data times %g: converged, finite residual, the fit of X rescaled', c));
  end
catch err
  T.ok(false, sprintf('Data of any overall scale: %s (%s)', err.message, err.identifier));
end

%% A lambda1 far above the data on a penalised diagonal: the residual is a number
% Every variable is then a block of its own, Theta(i,i) = 1/(S(i,i) + 1e200/w)
% near 1e-198, whose square underflows.
try
  for l2 = [0 2]
    fit = fused_precision(X, 1e200, l2, 'PenalizeDiagonal', true);
    T.ok(fit.converged && fit.residual <= 1e-12 && fit.gap == 0, ...
         sprintf('lambda1 = 1e200, lambda2 = %g: converged, residual %g, gap %g', l2, fit.residual, fit.gap));
  end
catch err
  T.ok(false, sprintf('A lambda1 far above the data: %s (%s)', err.message, err.identifier));
end

%% Errors in the caller's terms
% A row that raises counts as failed, and the rows after it still run.
try
  T.error('fused_precision:badOption', @() fused_precision(X, 5, 2, 'MaxIterations', Inf), ...
          'MaxIterations = Inf');
  bad = ref;
  bad.Theta(:, :, 2) = -bad.Theta(:, :, 2);
  T.error('fused_precision:badStart', @() fused_precision(X, 5, 2, 'Start', bad), ...
          'a Start whose Theta is not positive definite');
  bad = ref;
  bad.Theta(2, 1, 1) = NaN;
  T.error('fused_precision:startMismatch', @() fused_precision(X, 5, 2, 'Start', bad), ...
          'a Start with a non-finite Theta');
  ids = T.ids();
  T.ok(~any(strncmp(ids, 'proxnewton:', 11) & ~strcmp(ids, 'proxnewton:notPositiveSemidefinite')), ...
       'no module identifier reaches a caller of fused_precision');
catch err
  T.ok(false, sprintf('Errors in the caller''s terms: %s (%s)', err.message, err.identifier));
end

%% thetastep where 4*rho*w underflows
% A row that raises counts as failed, and the rows after it still run.
try
  T.ok(isequal(thetastep(zeros(2), zeros(2), 1e-300, 1e-300), eye(2)), ...
       'thetastep(0, 0, 1e-300, 1e-300) is the identity');
catch err
  T.ok(false, sprintf('thetastep where 4*rho*w underflows: %s (%s)', err.message, err.identifier));
end

%% The penalties under hostile calls: each row the right answer, or converged
%% = false with a Theta no worse than its start, never a false error
% p = 8, K = 2, n_k = 10: every S_k is positive definite, so a minimiser
% exists for every lambda1 > 0, also where PenaltyWeights leaves entries
% unpenalised.
rand('twister', 21);
randn('state', 21);
Xz = {randn(10, 8), randn(10, 8)};
Cz = double(rand(8) > 0.5);
Cz = max(Cz, Cz.') .* (0.5 + rand(8));
Cz = (Cz + Cz.') / 2;
Xp = seeded_layers(11, [40 50 45 60 55], 7);
rand('twister', 3);
Cp = 0.5 + rand(11);
Cp = (Cp + Cp.') / 2;
far = @(pen) fused_precision(cellfun(@(x) 30 * x, Xp, 'UniformOutput', false), 6, 3, pen{:});
% A start with values where the multipliers hold zeros: without them its
% layers are indefinite (Theta(1:3, 1:3) = [1 .8 .9; .8 1 .9; .9 .9 1]).
Ch = ones(8);
Ch(1, 2) = Inf;
Ch(2, 1) = Inf;
T8 = eye(8);
T8(1:3, 1:3) = [1 .8 .9; .8 1 .9; .9 .9 1];
held = @(pen) struct('Theta', repmat(T8, [1, 1, 2]));
% name, data, lambda1, lambda2, penalty, start (a handle or []), MaxIterations,
% whether it must converge (a minimiser exists and 200 steps reach it)
rows = {
  'zero multipliers, lambda1 > 0, S_k positive definite', Xz, 12.5, 0, {'PenaltyWeights', Cz}, [], 200, true
  'zero multipliers with all',                            Xz, 12.5, 0, {'PenaltyWeights', Cz, 'Fusion', 'all'}, [], 200, true
  'zero multipliers with fusion',                         Xz, 12.5, 0.1, {'PenaltyWeights', Cz}, [], 200, true
  'one step from a far start: chain',                     Xp, 6, 3, {}, far, 1, false
  'one step from a far start: all with the diagonal',     Xp, 6, 3, {'Fusion', 'all', 'PenalizeDiagonal', true}, far, 1, false
  'one step from a far start: group with weights',        Xp, 6, 3, {'Fusion', 'group', 'PenaltyWeights', Cp}, far, 1, false
  'one step from a far start: chain with both',           Xp, 6, 3, {'PenalizeDiagonal', true, 'PenaltyWeights', Cp}, far, 1, false
  'a start with values where Inf holds zeros',            Xz, 1, 0.5, {'PenaltyWeights', Ch}, held, 200, false
};
for r = 1:size(rows, 1)
  [name, data, l1, l2, pen, makeStart, most, mustConverge] = rows{r, :};
  try
    start = [];
    if ~isempty(makeStart)
      start = makeStart(pen);
    end
    fit = fused_precision(data, l1, l2, pen{:}, 'Start', start, 'MaxIterations', most);
    penalty = penalty_of(pen);
    S = sample_covariances(data);
    F = fused_objective(fit.Theta, S, fit.weights, l1, fit.lambda2Used, penalty);
    T.ok(spd(fit.Theta) && abs(fit.objective - F) <= 1e-9 * abs(F), ...
         sprintf('%s: Theta symmetric positive definite, objective %.10g at it (%.10g)', name, fit.objective, F));
    if isempty(start)
      before = fused_objective(diagonal_start(S, l1, penalty, fit.weights), S, fit.weights, l1, fit.lambda2Used, penalty);
    else
      before = fused_objective(start.Theta, S, fit.weights, l1, fit.lambda2Used, penalty);
    end
    if mustConverge
      T.ok(fit.converged, sprintf('%s: converged (%d after %d iterations)', name, fit.converged, fit.iterations));
    end
    if fit.converged
      v = kkt_violation(fit.Theta, S, fit.weights, l1, fit.lambda2Used, penalty);
      T.ok(v <= 1e-6, sprintf('%s: converged and optimal (violation %.2e)', name, v));
    else
      T.ok(fit.objective <= before, sprintf('%s: not converged, objective %.10g no worse than the start''s %.10g', ...
                                            name, fit.objective, before));
    end
  catch err
    T.ok(false, sprintf('%s: %s (%s)', name, err.message, err.identifier));
  end
end

%% lambda2 = Inf is the limit of large lambda2, for every penalty, with and without a Start
% name, penalty
rows = {
  'chain',                 {}
  'all',                   {'Fusion', 'all'}
  'group',                 {'Fusion', 'group'}
  'chain with diagonal',   {'PenalizeDiagonal', true}
  'chain with weights',    {'PenaltyWeights', Cp}
  'all with diagonal',     {'Fusion', 'all', 'PenalizeDiagonal', true}
  'all with weights',      {'Fusion', 'all', 'PenaltyWeights', Cp}
  'group with both',       {'Fusion', 'group', 'PenaltyWeights', Cp, 'PenalizeDiagonal', true}
};
for r = 1:size(rows, 1)
  [name, pen] = rows{r, :};
  try
    large = fused_precision(Xp, 6, 1e6, pen{:});
    ok = large.converged;
    for withStart = [false true]
      start = [];
      what = 'lambda2 = Inf';
      if withStart
        start = far(pen);
        what = 'lambda2 = Inf from a far start';
      end
      fit = fused_precision(Xp, 6, Inf, pen{:}, 'Start', start);
      d = max(abs(fit.Theta(:) - large.Theta(:))) / max(abs(large.Theta(:)));
      T.ok(ok && fit.converged && d <= 1e-6 && abs(fit.objective - large.objective) <= 1e-8 * abs(large.objective), ...
           sprintf('%s, %s: converged (%d), the fit of lambda2 = 1e6 (%.2e apart, objective %.10g against %.10g)', ...
                   name, what, fit.converged, d, fit.objective, large.objective));
    end
  catch err
    T.ok(false, sprintf('%s at lambda2 = Inf: %s (%s)', name, err.message, err.identifier));
  end
end
% One layer: lambda2 has nothing to fuse, and Inf must not decide the zeros.
try
  for pen = {{'Fusion', 'all', 'PenalizeDiagonal', true}, {'Fusion', 'all', 'PenaltyWeights', Cp}}
    one = fused_precision(Xp(1), 6, Inf, pen{1}{:});
    none = fused_precision(Xp(1), 6, 0, pen{1}{:});
    T.ok(one.converged && isequal(one.edges, none.edges) && ...
         abs(one.objective - none.objective) <= 1e-9 * abs(none.objective), ...
         sprintf('one layer, %s, lambda2 = Inf: the fit of lambda2 = 0 (edges %d and %d, objective %.10g and %.10g)', ...
                 pen{1}{3}, one.edges, none.edges, one.objective, none.objective));
  end
catch err
  T.ok(false, sprintf('one layer at lambda2 = Inf: %s (%s)', err.message, err.identifier));
end

%% lambda2 = Inf, stopped early off the fused limit: objective and gap at lambda2Used
% The block of variables 1 and 2 has a smaller fusion bound than the whole
% problem (its variances are 1, the others' 100), so the solver works
% there at the block's bound; the unfused start is still the best point
% after one step.
try
  Sf = zeros(5, 5, 3);
  Tf = zeros(5, 5, 3);
  for k = 1:3
    Sf(:, :, k) = blkdiag([1, 0.9 - 0.3 * k; 0.9 - 0.3 * k, 1], 100 * eye(3));
    Tf(:, :, k) = blkdiag([2, 0.5 * k - 1; 0.5 * k - 1, 2], eye(3) / 100);
  end
  for pen = {{}, {'Fusion', 'all'}}
    name = 'chain';
    if ~isempty(pen{1})
      name = pen{1}{2};
    end
    tight = fused_precision(Sf, 1, Inf, 'SampleSizes', [10 10 10], pen{1}{:});
    fit = fused_precision(Sf, 1, Inf, 'SampleSizes', [10 10 10], 'MaxIterations', 1, 'Start', struct('Theta', Tf), pen{1}{:});
    F = fused_objective(fit.Theta, Sf, fit.weights, 1, fit.lambda2Used, penalty_of(pen{1}));
    T.ok(~fit.converged && abs(fit.objective - F) <= 1e-9 * abs(F), ...
         sprintf('%s: objective %.10g, at Theta with lambda2Used %.10g', name, fit.objective, F));
    T.ok(tight.converged && fit.objective - tight.objective <= fit.gap, ...
         sprintf('%s: the gap %.6g bounds the distance %.6g to the minimum', name, fit.gap, ...
                 fit.objective - tight.objective));
  end
catch err
  T.ok(false, sprintf('lambda2 = Inf, stopped early: %s (%s)', err.message, err.identifier));
end

%% A Start whose state is empty is read for its Theta
try
  emptied = ref;
  emptied.state = struct('rho', []);
  T.bits(fused_precision(X, 5.1, 2, 'Start', emptied).Theta, fused_precision(X, 5.1, 2, 'Start', ref).Theta, ...
         'a Start with an empty state continues from its Theta');
catch err
  T.ok(false, sprintf('A Start whose state is empty: %s (%s)', err.message, err.identifier));
end

T.finish();
end

function pen = penalty_of(args)
  % KKT_VIOLATION's penalty struct from fused_precision's options.
  pen = struct('fusion', 'chain', 'weights', [], 'penalizeDiagonal', false);
  names = struct('Fusion', 'fusion', 'PenaltyWeights', 'weights', 'PenalizeDiagonal', 'penalizeDiagonal');
  for i = 1:2:numel(args)
    pen.(names.(args{i})) = args{i + 1};
  end
end

function tf = spd(Theta)
  tf = true;
  for k = 1:size(Theta, 3)
    [~, failed] = chol(Theta(:, :, k));
    tf = tf && ~failed && isequal(Theta(:, :, k), Theta(:, :, k).');
  end
end

function T0 = diagonal_start(S, lambda1, pen, w)
  % The solver's start without a Start: the minimiser over diagonal stacks.
  [p, ~, K] = size(S);
  T0 = zeros(p, p, K);
  C = multipliers(pen, p, K);
  for k = 1:K
    e = zeros(p, 1);
    if pen.penalizeDiagonal
      e = lambda1 * diag(C(:, :, k)) / w(k);
    end
    T0(:, :, k) = diag(1 ./ (diag(S(:, :, k)) + e));
  end
end

function C = multipliers(pen, p, K)
  % The p-by-p-by-K multipliers of lambda1 (ones where none are given).
  C = pen.weights;
  if isempty(C)
    C = ones(p, p, K);
  end
  C = bsxfun(@times, C, ones(1, 1, K));
end
