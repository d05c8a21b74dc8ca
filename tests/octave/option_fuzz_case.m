function c = option_fuzz_case(seed, index)
% OPTION_FUZZ_CASE  Call INDEX of the option fuzz loop of SEED: a valid call
% of fused_precision and what its oracle needs to know about it.
%
%   C = OPTION_FUZZ_CASE(SEED, INDEX) draws, from its own random state (the
%   pair SEED, INDEX alone decides it), p = 3 to 12 variables, K = 1 to 5
%   layers of data or a covariance stack (n_k below or above p, variables of
%   other scales, now and then two proportional ones), lambda1 (0, tiny,
%   ordinary, beyond the empty graph, 1e50), lambda2 (0, ordinary, 1e50,
%   Inf) and a random set of the options: Weights, Standardize, Fusion,
%   PenalizeDiagonal, PenaltyWeights (with 0, Inf, p-by-p or per layer),
%   Screening, LowMemory, Missing ('pairwise' with NaN), Start (a fit at
%   nearby weights, one of data 30 times larger, one rescaled, a random
%   positive definite stack), Tolerance, MaxIterations, Verbose and names;
%   option names in random case. fit = fused_precision(C.args{:}) is the
%   call. The fields of C beside args are what the call means, for
%   OPTION_FUZZ_CHECK: data, lambda1, lambda2, given (the options given),
%   form, p, K, nk, w (the weights the help promises), penalty (for
%   KKT_VIOLATION and FUSED_OBJECTIVE), pairwise, standardize, tol,
%   start, startKind, text (the call in words) and calls (the fits made to
%   draw it: 1 for a Start fitted here, else 0).
rand('twister', [seed, index, 1]);
randn('state', [seed, index, 2]);
pick = @(list) list{ceil(rand() * numel(list))};
chance = @(q) rand() < q;

p = 3 + floor(10 * rand());
K = 1 + floor(5 * rand());
sizes = pick({'below', 'above', 'mixed'});
nk = zeros(1, K);
for k = 1:K
  below = strcmp(sizes, 'below') || (strcmp(sizes, 'mixed') && chance(0.5));
  if below
    nk(k) = 2 + floor((p - 2) * rand());       % 2 .. p-1: S_k singular
  else
    nk(k) = p + 1 + floor(2 * p * rand());     % p+1 .. 3p
  end
end

% Layers from sparse precision matrices that differ a little.
A = zeros(p);
for i = 2:p
  for j = 1:i - 1
    if chance(0.3)
      A(i, j) = (0.2 + 0.3 * rand()) * sign(rand() - 0.5);
    end
  end
end
scale = ones(1, p);
if chance(0.3)
  scale = 10 .^ (4 * rand(1, p) - 2);         % variables in other units
end
overall = 1;
if chance(0.15)
  overall = 10 ^ (16 * rand() - 8);
elseif chance(0.03)
  overall = 10 ^ (pick({-100, 100}) * rand());
end
collinear = p > 3 && chance(0.05);
X = cell(1, K);
for k = 1:K
  Ak = A;
  for m = 1:2
    i = 1 + floor(p * rand());
    j = 1 + floor(p * rand());
    if i > j
      Ak(i, j) = (Ak(i, j) == 0) * 0.3;
    end
  end
  B = Ak + Ak.';
  B = B + (max(0, -min(eig(B))) + 0.3) * eye(p);
  Xk = randn(nk(k), p) * chol(inv(B));
  if collinear
    Xk(:, p) = 2 * Xk(:, 1);
  end
  X{k} = Xk .* (overall * scale);
end

given = struct();
form = 'data';
pairwise = false;
if chance(0.25)
  form = 'covariance';
  Sraw = option_fuzz_covariance(X, false, false);
  data = Sraw;
  nkGiven = nk;
  if chance(0.2)
    nkGiven = int32(nk(:));
  end
  given.SampleSizes = nkGiven;
else
  if chance(0.2)
    pairwise = true;
    given.Missing = 'pairwise';
    if chance(0.75)
      q = pick({0.05, 0.2, 0.5});
      for k = 1:K
        if nk(k) >= 3 && chance(0.7)
          % Rows 1 and 2 stay whole: every variable and pair keeps 2 values.
          gaps = [false(2, p); rand(nk(k) - 2, p) < q];
          X{k}(gaps) = NaN;
        end
      end
    end
  elseif chance(0.05)
    given.Missing = 'error';
  end
  data = X;
  if chance(0.2)
    data = data(:);
  end
  if chance(0.05) && all(abs(data{1}(:)) < 1e30 & (abs(data{1}(:)) > 1e-30 | isnan(data{1}(:))))
    data{1} = single(data{1});   % any numeric class is read as its doubles
  end
  if chance(0.1)
    given.SampleSizes = nk;
  end
end

% Options.
w = nk;
if chance(0.6)
  choice = pick({'samples', 'sqrt', 'equal', 'vector', 'vector', 'vector'});
  switch choice
    case 'sqrt'
      w = sqrt(nk);
      given.Weights = choice;
    case 'equal'
      w = ones(1, K);
      given.Weights = pick({'equal', 'EQUAL'});
    case 'samples'
      given.Weights = choice;
    case 'vector'
      w = 10 .^ (4 * rand(1, K) - 2);
      given.Weights = w;
      if chance(0.3)
        given.Weights = w(:);
      end
  end
end
standardize = chance(0.3);
if standardize || chance(0.1)
  given.Standardize = flag_as_given(standardize, pick);
end
fusion = 'chain';
if chance(0.5)
  fusion = pick({'all', 'group'});
  given.Fusion = fusion;
elseif chance(0.1)
  given.Fusion = 'Chain';
end
diagonal = chance(0.25);
if diagonal || chance(0.1)
  given.PenalizeDiagonal = flag_as_given(diagonal, pick);
end
W = [];
if chance(0.35)
  L = 1;
  if chance(0.5)
    L = K;
  end
  W = 0.3 + 1.7 * rand(p, p, L);
  W(rand(p, p, L) < 0.15) = 0;
  W(rand(p, p, L) < 0.1) = Inf;
  for l = 1:L
    Wl = triu(W(:, :, l));
    Wl = Wl + triu(Wl, 1).';
    if diagonal
      % A penalised diagonal takes finite multipliers.
      dl = 0.3 + 1.7 * rand(p, 1);
      dl(rand(p, 1) < 0.2) = 0;
      Wl(1:p + 1:end) = dl;
    end
    W(:, :, l) = Wl;
  end
  given.PenaltyWeights = W;
end
if chance(0.25)
  given.Screening = flag_as_given(false, pick);
end
if chance(0.2)
  given.LowMemory = flag_as_given(true, pick);
elseif chance(0.15)
  given.LowMemory = flag_as_given(false, pick);
end
if chance(0.03)
  given.Verbose = true;
end
tol = 1e-6;
if chance(0.5)
  tol = pick({1e-2, 1e-3, 1e-4, 1e-8, 1e-10, 0.5});
  given.Tolerance = tol;
end
if chance(0.25)
  given.MaxIterations = pick({1, 2, 3, 5, 10, 30});
end
if chance(0.1)
  given.VariableNames = odd_names(p, 'v', pick);
end
if chance(0.1)
  given.LayerNames = odd_names(K, 'L', pick);
end

% The weights, on the scale of the largest useful lambda1.
S = option_fuzz_covariance(data, pairwise, standardize);
top = 0;
for k = 1:K
  off = S(:, :, k);
  off(1:p + 1:end) = 0;
  top = max(top, w(k) * max(abs(off(:))));
end
if top == 0
  top = 1;
end
lambda1 = pick({0, 1e-10 * top, top * (0.05 + 0.85 * rand()), top * (0.05 + 0.85 * rand()), ...
                top * (1.1 + 9 * rand()), 1e50});
lambda2 = pick({0, top * (0.05 + rand()), top * (0.05 + rand()), 1e50, Inf});

penalty = struct('fusion', fusion, 'penalizeDiagonal', diagonal, 'weights', W);
c = struct('seed', seed, 'index', index, 'data', {data}, 'lambda1', lambda1, 'lambda2', lambda2, ...
           'given', given, 'form', form, 'p', p, 'K', K, 'nk', nk, 'w', w, 'penalty', penalty, ...
           'pairwise', pairwise, 'standardize', standardize, 'tol', tol, 'start', [], ...
           'startKind', 'none', 'text', '', 'calls', 0);
if chance(0.3)
  c = with_start(c, pick({'near', 'far', 'rescaled', 'random'}), pick);
end
c.args = [{c.data, c.lambda1, c.lambda2}, option_list(c.given, chance)];
c.text = describe_case(c);
end

function v = flag_as_given(tf, pick)
  % true or false as a caller may write it.
  v = pick({tf, double(tf), logical(tf)});
end

function names = odd_names(n, prefix, pick)
  % Distinct names with characters the exports must carry.
  extra = pick({'', ' x', sprintf('\t'), sprintf('\n'), char(0), char([195 169]), '&<>"'''});
  names = arrayfun(@(i) sprintf('%s%d%s', prefix, i, extra), 1:n, 'UniformOutput', false);
  if rand() < 0.3
    names = char(names);   % one per row
  end
end

function args = option_list(given, chance)
  % Name-value pairs in a random order, each name in a random case.
  names = fieldnames(given);
  names = names(randperm(numel(names)));
  args = cell(1, 2 * numel(names));
  for i = 1:numel(names)
    name = names{i};
    if chance(0.2)
      name = lower(name);
    elseif chance(0.1)
      name = upper(name);
    end
    args(2 * i - 1:2 * i) = {name, given.(names{i})};
  end
end

function c = with_start(c, kind, pick)
  % A Start of the kind asked for; 'none' where the fit to make it fails.
  others = rmfield(c.given, intersect(fieldnames(c.given), {'MaxIterations', 'Tolerance', 'Verbose'}));
  opts = option_list(others, @(q) false);
  state = warning('off', 'fused_precision:notConverged');
  restore = onCleanup(@() warning(state));
  c.calls = ~strcmp(kind, 'random');
  try
    switch kind
      case 'near'
        l2 = c.lambda2;
        if isinf(l2) || l2 > 1e40
          l2 = 1e3 * c.lambda1 + 1;
        end
        start = fused_precision(c.data, 1.25 * c.lambda1 + 1e-3 * (c.lambda1 == 0), 0.8 * l2, opts{:});
      case 'far'
        if iscell(c.data)
          bigger = cellfun(@(x) 30 * double(x), c.data, 'UniformOutput', false);
        else
          bigger = 900 * c.data;
        end
        start = fused_precision(bigger, c.lambda1 + 1e-3 * (c.lambda1 == 0), min(c.lambda2, 1e6), opts{:});
      case 'rescaled'
        start = fused_precision(c.data, c.lambda1 + 1e-3 * (c.lambda1 == 0), min(c.lambda2, 1e6), opts{:});
        factor = 10 ^ pick({-6, -3, 3, 6});
        if iscell(start.Theta)
          start.Theta = cellfun(@(T) factor * T, start.Theta, 'UniformOutput', false);
        else
          start.Theta = factor * start.Theta;
        end
      case 'random'
        [p, K] = deal(c.p, c.K);
        Theta = zeros(p, p, K);
        S = option_fuzz_covariance(c.data, c.pairwise, c.standardize);
        for k = 1:K
          R = randn(p) / sqrt(p);
          Theta(:, :, k) = (R * R.' + 0.1 * eye(p)) * (10 ^ (2 * rand() - 1) / mean(diag(S(:, :, k))));
          Theta(:, :, k) = (Theta(:, :, k) + Theta(:, :, k).') / 2;
        end
        start = struct('Theta', Theta);
    end
  catch
    return;
  end
  if rand() < 0.3
    % The other form of Theta: sparse layers for dense, or the dense stack.
    if iscell(start.Theta)
      start.Theta = cat(3, cellfun(@full, start.Theta, 'UniformOutput', false){:});
    else
      start.Theta = arrayfun(@(k) sparse(start.Theta(:, :, k)), 1:c.K, 'UniformOutput', false);
    end
  end
  if isfield(start, 'time')
    start.time = 0;   % the seed alone decides the call
  end
  c.start = start;
  c.startKind = kind;
  c.given.Start = start;
end

function t = describe_case(c)
  % The call in words, for the report of a violation.
  if isinf(c.lambda2) || c.lambda2 >= 1e40
    l2 = sprintf('%g', c.lambda2);
  else
    l2 = sprintf('%.3g', c.lambda2);
  end
  t = sprintf('p = %d, K = %d, %s, n_k = %s, lambda1 = %.3g, lambda2 = %s', c.p, c.K, c.form, ...
              mat2str(c.nk), c.lambda1, l2);
  names = setdiff(fieldnames(c.given), {'Start'});
  for i = 1:numel(names)
    v = c.given.(names{i});
    if ischar(v) && isrow(v)
      t = sprintf('%s, %s ''%s''', t, names{i}, v);
    elseif isnumeric(v) && numel(v) <= 5 || islogical(v) && isscalar(v)
      t = sprintf('%s, %s %s', t, names{i}, mat2str(double(v(:).'), 3));
    else
      t = sprintf('%s, %s %s', t, names{i}, mat2str(size(v)));
    end
  end
  if ~strcmp(c.startKind, 'none')
    t = sprintf('%s, Start %s', t, c.startKind);
  end
end
