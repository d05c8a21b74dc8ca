function [S, nk, form, missing, Xc, d] = covariance_stack(fn, data, sampleSizes, mode, keepData)
% COVARIANCE_STACK  The p-by-p-by-K covariance stack and sample sizes of the data.
%
%   [S, NK, FORM, MISSING] = COVARIANCE_STACK(FN, DATA, SAMPLESIZES, MODE)
%   [S, NK, FORM, MISSING, XC, D] = COVARIANCE_STACK(..., KEEPDATA)
%
%   DATA is a 1-by-K or K-by-1 cell of n_k-by-p data matrices (FORM 'data'):
%   each layer is centred on its own mean and S_k = X_k'*X_k/n_k. Or DATA is
%   a p-by-p-by-K stack of covariance matrices (FORM 'covariance'), which
%   needs SAMPLESIZES. Every fault raises FN:<mnemonic> naming the argument,
%   the layer and what to pass instead; nothing is changed. S is exactly
%   symmetric on return.
%
%   MODE ('error' when left out) says what a NaN in the data is: an error,
%   or with 'pairwise' a missing value. A layer with missing values then
%   gets S_k(i,j) from the rows where both variables i and j are present,
%   each variable centred on the mean of its present values, and S_k is
%   moved to the nearest matrix with the same variances whose correlation
%   matrix has no eigenvalue below 1e-8 (alternating projections with
%   Dykstra's correction, Higham 2002). A layer without NaN is computed as
%   with 'error', bit for bit. MISSING is the 1-by-K count of NaN values.
%
%   KEEPDATA true (data form, no missing value) forms no stack: S is [],
%   XC the 1-by-K cell of centred data and D the p-by-K variances
%   sum(XC{k}.^2)/n_k; [] is true too. Otherwise XC is {} and D the
%   diagonals.

  if nargin < 4 || isempty(mode)
    mode = 'error';
  end
  if nargin < 5
    keepData = false;
  end
  Xc = {};
  if iscell(data)
    form = 'data';
    [S, nk, missing, Xc, d] = from_data(fn, data, sampleSizes, strcmp(mode, 'pairwise'), keepData);
  elseif isnumeric(data) || islogical(data)
    form = 'covariance';
    if isempty(sampleSizes)
      % A numeric first input is a covariance stack; data in a 3-D array or
      % a bare matrix are the usual reason it comes without sample sizes.
      error([fn ':missingSampleSizes'], ['the first input is a numeric %s array, which is read as a ' ...
             'p-by-p-by-K covariance stack, and a covariance stack needs ''SampleSizes'', the n_k ' ...
             'behind each layer. Data matrices go in a cell, {X1, X2, ...} with X{k} n_k-by-p ' ...
             '(a 3-D data array X: squeeze(num2cell(X, [1 2]))).'], size_text(data));
    end
    S = from_stack(fn, data);
    missing = zeros(1, size(S, 3));
    nk = read_sample_sizes(fn, sampleSizes, size(S, 3));
  else
    error([fn ':badData'], ['the first input must be a cell of n_k-by-p data matrices or a ' ...
           'p-by-p-by-K stack of covariance matrices; got a %s.'], class(data));
  end
  if isempty(Xc)
    check_variances(fn, S, form);
    d = zeros(size(S, 1), size(S, 3));
    for k = 1:size(S, 3)
      d(:, k) = diag(S(:, :, k));
    end
  end
end

function [S, nk, missing, kept, d] = from_data(fn, data, sampleSizes, pairwise, keepData)
  % With KEEPDATA, D holds the kept layers' variances sum(XC{k}.^2)/n_k.
  K = numel(data);
  if K == 0 || ~isvector(data)
    error([fn ':badData'], ['X must be a 1-by-K or K-by-1 cell of data matrices, one per layer; ' ...
           'got a %s cell.'], size_text(data));
  end
  p = [];
  nk = zeros(1, K);
  missing = zeros(1, K);
  kept = {};
  d = [];
  if pairwise && any(cellfun(@(x) (isnumeric(x) || islogical(x)) && any(isnan(x(:))), data(:)))
    % Pairwise covariances need the stack.
    keepData = false;
  end
  for k = 1:K
    Xk = data{k};
    what = sprintf('X{%d}', k);
    if ~(isa(Xk, 'double') && isreal(Xk) && ~issparse(Xk))
      Xk = real_double(fn, Xk, what);
    end
    if ~ismatrix(Xk)
      error([fn ':badData'], '%s must be an n_k-by-p matrix (rows are samples); got %s.', ...
            what, size_text(Xk));
    end
    if isempty(p)
      p = size(Xk, 2);
      if isempty(keepData)
        keepData = true;
      end
      if keepData
        S = [];
        kept = cell(1, K);
        d = zeros(p, K);
      else
        S = zeros(p, p, K);
      end
    elseif size(Xk, 2) ~= p
      check_transposed(fn, data);
      error([fn ':pMismatch'], ['every layer must have the same p columns (variables): X{1} has %d, ' ...
             '%s has %d.'], p, what, size(Xk, 2));
    end
    row = [];
    if pairwise
      gaps = isnan(Xk);
      missing(k) = nnz(gaps);
      [row, col] = find(isinf(Xk), 1);
    elseif ~all(isfinite(Xk(:)))
      [row, col] = find(~isfinite(Xk), 1);
    end
    if ~isempty(row)
      hint = 'pass finite data (remove or impute missing values).';
      if isnan(Xk(row, col))
        hint = ['pass finite data, or ''Missing'', ''pairwise'' to treat NaN as a missing value ' ...
                '(or remove or impute them).'];
      end
      error([fn ':nonFinite'], '%s(%d, %d) is %g; %s', what, row, col, Xk(row, col), hint);
    end
    nk(k) = size(Xk, 1);
    if nk(k) < 2
      error([fn ':tooFewSamples'], '%s has %d sample(s); every layer needs at least 2 rows.', ...
            what, nk(k));
    end
    if missing(k) > 0
      S(:, :, k) = pairwise_covariance(fn, Xk, gaps, what, k);
      continue;
    end
    constant = find(all(bsxfun(@eq, Xk, Xk(1, :)), 1), 1);
    if ~isempty(constant)
      error([fn ':zeroVariance'], ['variable %d has zero variance in layer %d (every value of ' ...
             '%s(:, %d) is %g), so the problem has no minimiser: Theta(%d,%d) would grow ' ...
             'without bound. Remove the variable or the layer.'], ...
            constant, k, what, constant, Xk(1, constant), constant, constant);
    end
    % sum/n is mean's own arithmetic, without its argument checks.
    Xc = bsxfun(@minus, Xk, sum(Xk, 1) / nk(k));
    v = sum(Xc .^ 2, 1) / nk(k);
    if ~all(v >= realmin & v < Inf)
      check_representable(fn, Xk, v, what, k);
    end
    if keepData
      kept{k} = Xc;
      d(:, k) = v;
      continue;
    end
    Sk = (Xc.' * Xc) / nk(k);
    S(:, :, k) = (Sk + Sk.') / 2;
  end
  if ~isempty(sampleSizes)
    given = read_sample_sizes(fn, sampleSizes, K);
    if ~isequal(given, nk)
      error([fn ':badSampleSizes'], ['SampleSizes (%s) differs from the rows of the data (%s); ' ...
             'leave it out with data matrices, which give it.'], int2str(given), int2str(nk));
    end
  end
end

function check_representable(fn, Xk, v, what, k, column)
  % A variance that leaves the range of normal doubles: one that underflows
  % (to 0 or to a number without full precision) for a variable that is
  % not constant, or that overflows. With COLUMN, Xk and v hold that
  % variable's (present) values and variance alone.
  j = find(~(v >= realmin & v < Inf), 1);
  if isempty(j)
    return;
  end
  values = Xk(:, j);
  variance = v(j);
  if nargin > 5
    j = column;
  end
  if variance < realmin
    error([fn ':zeroVariance'], ['variable %d of layer %d has a variance of %g, below the range ' ...
           'of double precision: the values of %s(:, %d) differ by at most %g, whose square ' ...
           'underflows. Multiply the variable by a power of ten (a scale it keeps in every ' ...
           'layer), or remove it.'], j, k, variance, what, j, max(values) - min(values));
  end
  error([fn ':nonFinite'], ['variable %d of layer %d has a variance beyond the double range: the ' ...
         'values of %s(:, %d) reach %g. Divide the variable by a power of ten (a scale it keeps in ' ...
         'every layer).'], j, k, what, j, max(abs(values)));
end

function check_transposed(fn, data)
  % Layers whose rows agree while their columns disagree are almost surely
  % p-by-n_k matrices: variables as rows, with samples of unequal number.
  if ~all(cellfun(@(x) (isnumeric(x) || islogical(x)) && ismatrix(x), data(:)))
    return;
  end
  rows = cellfun(@(x) size(x, 1), data(:)).';
  cols = cellfun(@(x) size(x, 2), data(:)).';
  if all(rows == rows(1)) && any(cols ~= cols(1))
    % The first four layers, and the first that differs from X{1} where it
    % lies beyond them.
    shown = unique([1:min(numel(rows), 4), find(cols ~= cols(1), 1)]);
    sizes = strjoin(arrayfun(@(k) sprintf('X{%d} is %d-by-%d', k, rows(k), cols(k)), ...
                             shown, 'UniformOutput', false), ', ');
    if numel(rows) > numel(shown)
      sizes = [sizes ', ...'];
    end
    error([fn ':variablesAsRows'], ['%s: the layers have the same number of rows (%d) but ' ...
           'different numbers of columns. Did you pass variables as rows? X{k} should be ' ...
           'n_k-by-p (samples as rows, the same p variables as columns in every layer): pass ' ...
           'cellfun(@transpose, X, ''UniformOutput'', false).'], sizes, rows(1));
  end
end

function C = pairwise_covariance(fn, Xk, gaps, what, k)
  % Each entry from the rows where both variables are present. Centring each
  % variable on the mean of its present values first keeps the one-pass
  % formula below free of cancellation; it does not change its value.
  [n, p] = size(Xk);
  present = double(~gaps);
  counts = sum(present, 1);
  few = find(counts < 2, 1);
  if ~isempty(few)
    error([fn ':tooFewSamples'], ['variable %d has %d value(s) present in %s (%d of %d rows ' ...
           'missing); every variable needs at least 2 in each layer. Remove the variable.'], ...
          few, counts(few), what, n - counts(few), n);
  end
  Z = Xk;
  Z(gaps) = 0;
  Z = bsxfun(@minus, Z, sum(Z, 1) ./ counts);
  Z(gaps) = 0;
  N = present.' * present;
  [i, j] = find(N < 2, 1);
  if ~isempty(i)
    error([fn ':tooFewSamples'], ['variables %d and %d are both present in only %d row(s) of %s; ' ...
           'each pair needs at least 2. Remove one of them or impute the missing values.'], ...
          min(i, j), max(i, j), N(i, j), what);
  end
  sums = Z.' * present;    % (i,j): the sum of variable i over the rows where j is present
  C = (Z.' * Z - sums .* sums.' ./ N) ./ N;
  C = (C + C.') / 2;
  d = diag(C);
  zero = find(d <= 0, 1);
  if ~isempty(zero)
    values = Xk(~gaps(:, zero), zero);
    if all(values == values(1))
      error([fn ':zeroVariance'], ['variable %d has zero variance in layer %d (its present values ' ...
             'in %s(:, %d) are all equal), so the problem has no minimiser. Remove the variable ' ...
             'or the layer.'], zero, k, what, zero);
    end
    check_representable(fn, values, d(zero), what, k, zero);
  end
  check_representable(fn, Xk, d.', what, k);
  s = sqrt(d);
  R = C ./ (s * s.');
  R(1:p + 1:end) = 1;
  R = nearest_correlation(R);
  C = R .* (s * s.');
  C = (C + C.') / 2;
  C(1:p + 1:end) = d;
end

function R = nearest_correlation(R)
  % Higham's alternating projections onto the matrices with unit diagonal
  % and onto those whose eigenvalues are at least 1e-8, with Dykstra's
  % correction on the second (the first is affine). The last projection is
  % followed by a rescaling to unit diagonal, a congruence, which keeps the
  % eigenvalues positive whether or not the iteration met its tolerance.
  least = 1e-8;
  p = size(R, 1);
  if min(eig(R)) >= least
    return;
  end
  Y = R;
  correction = zeros(p);
  % The iterates settle to four digits of their distance from R well before
  % the two sets meet to 1e-6 (at p = 300 with n = 40: some 70 iterations,
  % one eigen-decomposition each), so that tolerance is enough; the final
  % step below makes the result positive definite in any case.
  for iteration = 1:200
    before = Y - correction;
    X = eigen_floor(before, least);
    correction = X - before;
    Y = X;
    Y(1:p + 1:end) = 1;
    if norm(Y - X, 'fro') <= 1e-6 * norm(Y, 'fro')
      break;
    end
  end
  X = eigen_floor(Y, least);
  s = sqrt(diag(X));
  R = X ./ (s * s.');
  R = (R + R.') / 2;
  R(1:p + 1:end) = 1;
end

function X = eigen_floor(A, least)
  [V, L] = eig((A + A.') / 2);
  X = V * diag(max(diag(L), least)) * V.';
  X = (X + X.') / 2;
end

function S = from_stack(fn, S)
  S = real_double(fn, S, 'S');
  if ndims(S) > 3 || size(S, 1) ~= size(S, 2) || isempty(S)
    error([fn ':notSquare'], ['S must be a p-by-p-by-K stack of covariance matrices with p >= 1; ' ...
           'got %s. Pass data matrices as a cell, {X1, X2, ...}.'], size_text(S));
  end
  K = size(S, 3);
  [pos] = find(~isfinite(S), 1);
  if ~isempty(pos)
    [r, c, k] = ind2sub(size(S), pos);
    error([fn ':nonFinite'], 'S(%d, %d, %d) is %g; pass a finite covariance stack.', r, c, k, S(pos));
  end
  for k = 1:K
    Sk = S(:, :, k);
    gap = max(max(abs(Sk - Sk.')));
    scale = max(abs(Sk(:)));
    if gap > 1e-10 * scale
      error([fn ':notSymmetric'], ['S(:, :, %d) is not symmetric: entries differ from their ' ...
             'mirror by up to %g (%.1g of its largest entry). Pass (S + S.'')/2 if that is ' ...
             'rounding.'], k, gap, gap / scale);
    end
    S(:, :, k) = (Sk + Sk.') / 2;
  end
end

function nk = read_sample_sizes(fn, nk, K)
  if isempty(nk)
    error([fn ':missingSampleSizes'], ['a covariance stack needs ''SampleSizes'', the 1-by-%d ' ...
           'vector of samples behind each layer.'], K);
  end
  nk = check_value([fn ':badSampleSizes'], 'SampleSizes', nk, 'wholes', K, 0, Inf, 'layer');
  small = find(nk < 2, 1);
  if ~isempty(small)
    error([fn ':tooFewSamples'], 'SampleSizes(%d) = %g; every layer needs at least 2 samples.', ...
          small, nk(small));
  end
end

function check_variances(fn, S, form)
  [p, ~, K] = size(S);
  for k = 1:K
    d = diag(S(:, :, k));
    i = find(d <= 0, 1);
    if ~isempty(i) && d(i) == 0
      error([fn ':zeroVariance'], ['variable %d has zero variance in layer %d (S(%d,%d,%d) = 0), ' ...
             'so the problem has no minimiser: Theta(%d,%d) would grow without bound. Remove ' ...
             'the variable or the layer.'], i, k, i, i, k, i, i);
    elseif ~isempty(i)
      error([fn ':notCovariance'], 'S(%d,%d,%d) = %g is a negative variance; pass covariance matrices.', ...
            i, i, k, d(i));
    end
    if strcmp(form, 'covariance')
      % Positive semidefinite up to rounding: a tiny shift must let Cholesky through.
      shift = 10 * p * eps(max(d));
      [~, failed] = chol(S(:, :, k) + shift * eye(p));
      if failed
        error([fn ':notCovariance'], ['S(:, :, %d) is not positive semidefinite (its smallest ' ...
               'eigenvalue is %.3g); pass covariance matrices.'], k, min(eig(S(:, :, k))));
      end
    end
  end
end

function X = real_double(fn, X, what)
  if issparse(X)
    X = full(X);
  end
  if ~(isnumeric(X) || islogical(X))
    error([fn ':badData'], '%s must be a numeric array; got a %s.', what, class(X));
  end
  if ~isreal(X)
    error([fn ':notReal'], '%s is complex; pass real(%s) if the imaginary part is rounding.', what, what);
  end
  X = double(X);
end

function t = size_text(x)
  t = sprintf('%dx', size(x));
  t = [t(1:end - 1) ' ' class(x)];
end
