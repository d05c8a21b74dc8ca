function r = option_fuzz_check(c, again, alter)
% OPTION_FUZZ_CHECK  One valid call of the option fuzz loop, against its oracle.
%
%   R = OPTION_FUZZ_CHECK(C) calls fit = fused_precision(C.args{:}) for a
%   case of OPTION_FUZZ_CASE and checks what the help promises, from the
%   data, the weights and the penalty written out here (OPTION_FUZZ_COVARIANCE,
%   FUSED_OBJECTIVE, KKT_VIOLATION), never from the solver's code:
%     - no error, but fused_precision:noMinimizer where a minimiser may in
%       truth be missing (lambda1 = 0 or unpenalised entries, some S_k
%       singular); no warning but fused_precision:notConverged, which comes
%       exactly when converged is false; the inputs unchanged;
%     - every layer of Theta real, finite, exactly symmetric and positive
%       definite (sparse layers with LowMemory); zeros between blocks;
%     - fit.objective the objective at Theta (with lambda2Used); logdet,
%       edges, blocks, weights, sampleSizes, scale, missing, lambda2Used and
%       the names as the help describes them;
%     - converged only with the optimality conditions met (KKT_VIOLATION,
%       to 100*Tolerance*(1 + cond(Theta)) and rounding) and the objective
%       within Tolerance*p*sum(w) of a tight re-solve (Tolerance 1e-10 in
%       at most 500 iterations, no Start; compared where it is certified,
%       and then optimal itself); the gap a bound: objective - tight
%       objective <= gap; a fit that stopped early no worse than the
%       solver's start;
%     - converged at a lambda2 above the bound it used (lambda2Used): fully
%       fused, as every lambda2 up to Inf gives;
%     - 'Missing', 'pairwise' on data without NaN: the fit without it, bit
%       for bit.
%   R = OPTION_FUZZ_CHECK(C, true) also makes the case again from its seed
%   and index and calls again: the same bits. R = OPTION_FUZZ_CHECK(C,
%   AGAIN, ALTER) checks ALTER(fit) in place of the fit (to show that the
%   checks can fail).
%
%   R has the fields outcome ('fit', 'refused' or 'error'), violations (a
%   cell of texts, empty when every promise holds), compared (1 when a
%   tight re-solve was compared), kkt (the violation of a converged fit,
%   NaN otherwise) and calls (of fused_precision, here and in making the case
%   again).
if nargin < 2
  again = false;
end
if nargin < 3
  alter = @(fit) fit;
end
r = struct('outcome', 'fit', 'violations', {{}}, 'compared', 0, 'kkt', NaN, 'calls', 1);
[S, d, projected] = option_fuzz_covariance(c.data, c.pairwise, c.standardize);
snaps = cellfun(@snapshot, c.args, 'UniformOutput', false);
[fit, err, warnings, warned] = call(c.args);
if ~isequal(cellfun(@snapshot, c.args, 'UniformOutput', false), snaps)
  bad('an input changed');
end
if ~isempty(err)
  r.outcome = 'refused';
  if ~(strcmp(err.identifier, 'fused_precision:noMinimizer') && may_lack_minimizer(c, S))
    r.outcome = 'error';
    bad(sprintf('raised %s: %s', err.identifier, err.message));
  end
  return;
end
fit = alter(fit);

% Warnings and converged.
if ~(islogical(fit.converged) && isscalar(fit.converged))
  bad('converged is not a logical scalar');
  return;
end
if fit.converged && warnings > 0
  bad(sprintf('converged, yet %d warning(s), the last %s', warnings, warned));
elseif ~fit.converged && ~(warnings == 1 && strcmp(warned, 'fused_precision:notConverged'))
  bad(sprintf('not converged with %d warning(s), the last ''%s''', warnings, warned));
end

% Theta.
[p, K] = deal(c.p, c.K);
lowMemory = isfield(c.given, 'LowMemory') && c.given.LowMemory;
if lowMemory ~= iscell(fit.Theta)
  bad(sprintf('Theta is a %s with LowMemory %d', class(fit.Theta), lowMemory));
  return;
end
Theta = fit.Theta;
if iscell(Theta)
  if ~(numel(Theta) == K && all(cellfun(@(T) issparse(T) && isequal(size(T), [p p]), Theta)))
    bad('Theta is not a cell of K sparse p-by-p layers');
    return;
  end
  Theta = cat(3, cellfun(@full, Theta, 'UniformOutput', false){:});
end
if ~(isa(Theta, 'double') && isreal(Theta) && ndims(Theta) <= 3 && isequal(size(Theta, 1:3), [p p K]) && ...
     all(isfinite(Theta(:))))
  bad(sprintf('Theta is not a real, finite p-by-p-by-K stack (%s %s)', class(Theta), mat2str(size(Theta))));
  return;
end
for k = 1:K
  [~, failed] = chol(Theta(:, :, k));
  if ~isequal(Theta(:, :, k), Theta(:, :, k).')
    bad(sprintf('Theta(:, :, %d) is not exactly symmetric', k));
  elseif failed
    bad(sprintf('Theta(:, :, %d) is not positive definite (smallest eigenvalue %.3g)', k, ...
                min(eig(Theta(:, :, k)))));
  end
end
if ~isempty(r.violations)
  return;
end

% The fields the help describes.
lambda2Used = fit.lambda2Used;
if ~isequal(fit.lambda1, c.lambda1) || ~isequal(fit.lambda2, c.lambda2)
  bad('lambda1 or lambda2 not as given');
end
fusionless = K == 1 && ~strcmp(c.penalty.fusion, 'group');
if ~(isscalar(lambda2Used) && lambda2Used >= 0 && lambda2Used <= c.lambda2 && isfinite(lambda2Used)) || ...
   (fusionless && lambda2Used ~= 0)
  bad(sprintf('lambda2Used = %g for lambda2 = %g', lambda2Used, c.lambda2));
  return;
end
if ~isequal(fit.weights, c.w) || ~isequal(fit.sampleSizes, c.nk)
  bad(sprintf('weights %s and sample sizes %s, not %s and %s', mat2str(fit.weights), ...
              mat2str(fit.sampleSizes), mat2str(c.w), mat2str(c.nk)));
end
scale = ones(p, K);
if c.standardize
  scale = sqrt(d);
end
if ~(isequal(size(fit.scale), [p K]) && max(abs(fit.scale(:) - scale(:)) ./ scale(:)) <= 1e-12)
  bad('scale is not the standard deviations used');
end
missing = zeros(1, K);
if iscell(c.data)
  missing = cellfun(@(x) nnz(isnan(x)), c.data(:).');
end
if ~isequal(fit.missing, missing)
  bad(sprintf('missing %s, not %s', mat2str(fit.missing), mat2str(missing)));
end
low = repmat(tril(true(p), -1), [1, 1, K]);
if ~isequal(fit.edges, reshape(sum(sum(Theta ~= 0 & low, 1), 2), 1, K))
  bad(sprintf('edges %s is not the count of non-zero pairs', mat2str(fit.edges)));
end
apart = fit.blocks(:) ~= fit.blocks(:).';
if ~(numel(fit.blocks) == p && all(all(all(Theta(repmat(apart, [1, 1, K])) == 0))))
  bad('Theta is not zero between the blocks');
end
logdet = zeros(1, K);
conditions = zeros(1, K);
for k = 1:K
  logdet(k) = 2 * sum(log(diag(chol(Theta(:, :, k)))));
  conditions(k) = cond(Theta(:, :, k));
end
% log det moves by tr(inv(Theta)*dTheta): about cond*eps for a rounding dTheta.
if ~(numel(fit.logdet) == K && all(abs(fit.logdet - logdet) <= 1e-9 * (abs(logdet) + p) + 10 * p * eps * conditions))
  bad(sprintf('logdet %s, at Theta %s', mat2str(fit.logdet, 12), mat2str(logdet, 12)));
end
if ~(~isnan(fit.gap) && fit.residual >= 0 && isfinite(fit.objective)) || (fit.converged && ~isfinite(fit.gap))
  bad(sprintf('residual %g, gap %g, objective %g', fit.residual, fit.gap, fit.objective));
end
if isfield(c.given, 'VariableNames') && ~isequal(fit.variableNames, names_of(c.given.VariableNames))
  bad('variableNames are not the names given');
end
if isfield(c.given, 'LayerNames') && ~isequal(fit.layerNames, names_of(c.given.LayerNames))
  bad('layerNames are not the names given');
end

% The objective, the optimality conditions and a tight re-solve.
exact = ~any(projected);
if exact
  [F, R] = fused_objective(Theta, S, c.w, c.lambda1, lambda2Used, c.penalty);
  if ~(abs(fit.objective - F) <= R)
    bad(sprintf('objective %.15g, but %.15g at the Theta returned', fit.objective, F));
  end
else
  % The pairwise matrix was moved: the objective is the fit's own.
  [F, R] = deal(fit.objective, 1e-10 * (abs(fit.objective) + sum(c.w) * p));
end
if fit.converged && exact
  r.kkt = kkt_quietly(Theta, S, c.w, c.lambda1, lambda2Used, c.penalty);
  if ~(r.kkt <= kkt_limit(c.tol, c, S, Theta) + inverse_rounding(Theta, c, S))
    bad(sprintf('converged, yet the optimality conditions miss by %.3g (Tolerance %g)', r.kkt, c.tol));
  end
end
if fit.converged && c.lambda2 > lambda2Used && ~fusionless
  % Above the bound every lambda2, Inf too, has the fully fused minimiser:
  % each off-diagonal layer vector constant, or zero for 'group'.
  V = reshape(Theta, p * p, K);
  V = V(~eye(p), :);
  if strcmp(c.penalty.fusion, 'group')
    fused = all(V(:) == 0);
  else
    fused = all(all(V == V(:, 1)));
  end
  if ~fused
    bad(sprintf('converged at lambda2 = %g, above the bound %g it used, yet not fully fused', c.lambda2, ...
                lambda2Used));
  end
end
tightArgs = c.args;
for name = {'Start', 'Tolerance', 'MaxIterations', 'Verbose', 'LowMemory'}
  tightArgs = without(tightArgs, name{1});
end
tightArgs = [tightArgs, {'Tolerance', 1e-10, 'MaxIterations', 500}];
[tight, terr] = call(tightArgs);
r.calls = r.calls + 1;
if ~isempty(terr) && strcmp(terr.identifier, 'fused_precision:noMinimizer') && may_lack_minimizer(c, S)
  % A fit stopped early may not have seen the iterates grow.
  r.outcome = 'refused';
elseif ~isempty(terr)
  bad(sprintf('the tight re-solve raised %s: %s', terr.identifier, terr.message));
elseif tight.converged
  if exact
    [Ft, Rt] = fused_objective(tight.Theta, S, c.w, c.lambda1, tight.lambda2Used, c.penalty);
    v = kkt_quietly(tight.Theta, S, c.w, c.lambda1, tight.lambda2Used, c.penalty);
    if ~(v <= kkt_limit(1e-10, c, S, tight.Theta) + inverse_rounding(tight.Theta, c, S))
      bad(sprintf('the tight re-solve, converged, misses the optimality conditions by %.3g', v));
    end
  else
    [Ft, Rt] = deal(tight.objective, 1e-10 * (abs(tight.objective) + sum(c.w) * p));
  end
  r.compared = 1;
  rounding = R + Rt;
  if ~(F - Ft <= fit.gap + rounding)
    bad(sprintf('the gap %.6g is no bound: objective %.15g, tight objective %.15g', fit.gap, F, Ft));
  end
  if ~(Ft - F <= tight.gap + rounding)
    bad(sprintf('the tight re-solve''s objective %.15g lies above the fit''s %.15g by more than its gap %.3g', ...
                Ft, F, tight.gap));
  end
  if fit.converged && ~(F - Ft <= c.tol * p * sum(c.w) + rounding)
    bad(sprintf('converged, yet the objective %.15g is %.3g above the tight %.15g (bound %.3g)', ...
                F, F - Ft, Ft, c.tol * p * sum(c.w)));
  end
end
if ~fit.converged && exact
  % Never worse than where the solve began: the Start restricted to the
  % blocks (each block starts from its part), or the diagonal start.
  if isempty(c.start)
    Theta0 = zeros(p, p, K);
    for k = 1:K
      Theta0(:, :, k) = diag(1 ./ diag(S(:, :, k)));
    end
  elseif c.lambda2 > 0 || K == 1
    Theta0 = dense(c.start.Theta) .* ~apart;
  else
    Theta0 = [];   % layer by layer, on blocks of each layer's own
  end
  if ~isempty(Theta0)
    F0 = fused_objective(Theta0, S, c.w, c.lambda1, lambda2Used, c.penalty);
    if ~(F <= F0 + R)
      bad(sprintf('stopped early at objective %.15g, above the start''s %.15g', F, F0));
    end
  end
end

if c.pairwise && ~any(missing)
  % Layers without NaN get the usual S_k, bit for bit.
  plain = call(without(c.args, 'Missing'));
  r.calls = r.calls + 1;
  if ~isequal(snapshot(plain.Theta), snapshot(fit.Theta)) || ~isequal(plain.objective, fit.objective)
    bad('''Missing'', ''pairwise'' without a NaN changed the fit');
  end
end
if again
  c2 = option_fuzz_case(c.seed, c.index);
  if ~isequal(cellfun(@snapshot, c2.args, 'UniformOutput', false), snaps)
    bad('the same seed and index made another call');
  else
    fit2 = call(c2.args);
    r.calls = r.calls + 1 + c2.calls;
    if ~isequal(snapshot(rmfield(fit2, 'time')), snapshot(rmfield(fit, 'time')))
      bad('the same call gave other bits');
    end
  end
end

  function bad(text)
    r.violations{end + 1} = text;
  end
end

function [fit, err, warnings, warned] = call(args)
  % The fit, or the error; the warnings it printed and the last one's id.
  fit = [];
  err = [];
  lastwarn('', '');
  try
    printed = evalc('fit = fused_precision(args{:});');
  catch e
    err = e;
    warnings = 0;
    warned = '';
    return;
  end
  lines = regexp(printed, '(^|\n)warning: (?!called from)', 'match');
  warnings = numel(lines);
  [~, warned] = lastwarn();
end

function tf = may_lack_minimizer(c, S)
  % False where the help's sufficient conditions give a minimiser: every S_k
  % clearly positive definite; lambda1 > 0 with every off-diagonal
  % multiplier positive; the group penalty with lambda2 > 0.
  p = c.p;
  definite = true;
  for k = 1:c.K
    e = eig(S(:, :, k));
    definite = definite && min(e) > 1e-8 * max(e);
  end
  C = c.penalty.weights;
  weighed = c.lambda1 > 0 && (isempty(C) || all(C(repmat(~eye(p), [1, 1, size(C, 3)])) > 0));
  tf = ~(definite || weighed || (strcmp(c.penalty.fusion, 'group') && c.lambda2 > 0));
end

function v = kkt_quietly(varargin)
  % KKT_VIOLATION without Octave's warnings about its inverses (a fit of
  % n_k < p at a tiny lambda1 is nearly singular, and rightly so).
  quiet = [warning('query', 'Octave:singular-matrix'), warning('query', 'Octave:nearly-singular-matrix')];
  restore = onCleanup(@() warning(quiet));
  warning('off', 'Octave:singular-matrix');
  warning('off', 'Octave:nearly-singular-matrix');
  v = kkt_violation(varargin{:});
end

function limit = kkt_limit(tol, c, S, Theta)
  % How far KKT_VIOLATION may miss in a fit certified at Tolerance tol. The
  % stop bounds the relative distance of Theta to its proximal point; a
  % relative change of Theta moves the gradient w_k*(S_k - inv(Theta_k)) by
  % up to cond(Theta_k) times as much, in KKT_VIOLATION's units of
  % max_k w_k*max|S_k| (measured: at most 6.2*tol*(1 + cond) in 2528
  % converged fits of this loop). A penalised diagonal has G_k(i,i) =
  % -lambda1*c_k(i,i), of another size where lambda1 is large.
  conditions = arrayfun(@(k) cond(Theta(:, :, k)), 1:size(Theta, 3));
  limit = 100 * tol * (1 + max(conditions));
  if c.penalty.penalizeDiagonal && c.lambda1 > 0
    C = c.penalty.weights;
    top = 1;
    if ~isempty(C)
      top = max([0; C(isfinite(C))]);
    end
    scale = max(arrayfun(@(k) c.w(k) * max(max(abs(S(:, :, k)))), 1:c.K));
    limit = limit * max(1, c.lambda1 * top / scale);
  end
end

function e = inverse_rounding(Theta, c, S)
  % How much rounding KKT_VIOLATION's gradient w_k*(S_k - inv(Theta_k)) may
  % carry, in its units: inv(Theta_k) is good to about cond(Theta_k)*eps of
  % its size. Large where Theta is nearly singular (n_k < p at a tiny
  % lambda1, or a penalised diagonal at lambda1 = 1e50).
  quiet = [warning('query', 'Octave:singular-matrix'), warning('query', 'Octave:nearly-singular-matrix')];
  restore = onCleanup(@() warning(quiet));
  warning('off', 'Octave:singular-matrix');
  warning('off', 'Octave:nearly-singular-matrix');
  e = 0;
  scale = 0;
  for k = 1:c.K
    A = Theta(:, :, k);
    e = max(e, 10 * eps * cond(A) * c.w(k) * max(max(abs(inv(A)))));
    scale = max(scale, c.w(k) * max(max(abs(S(:, :, k)))));
  end
  e = e / scale;
end

function args = without(args, name)
  % ARGS with the option NAME (any case) left out.
  at = find(strcmpi(args(4:2:end), name));
  if ~isempty(at)
    args(2 + 2 * at(1):3 + 2 * at(1)) = [];
  end
end

function T = dense(Theta)
  if iscell(Theta)
    T = cat(3, cellfun(@full, Theta, 'UniformOutput', false){:});
  else
    T = Theta;
  end
end

function names = names_of(given)
  % Names as the help reads them: a char matrix one per row, trailing blanks dropped.
  if ischar(given)
    names = cellstr(given).';
  else
    names = reshape(given, 1, []);
  end
end
