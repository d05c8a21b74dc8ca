function [S, nk, form] = covariance_stack(fn, data, sampleSizes)
% COVARIANCE_STACK  The p-by-p-by-K covariance stack and sample sizes of the data.
%
%   [S, NK, FORM] = COVARIANCE_STACK(FN, DATA, SAMPLESIZES)
%
%   DATA is a 1-by-K or K-by-1 cell of n_k-by-p data matrices (FORM 'data'):
%   each layer is centred on its own mean and S_k = X_k'*X_k/n_k. Or DATA is
%   a p-by-p-by-K stack of covariance matrices (FORM 'covariance'), which
%   needs SAMPLESIZES. Every fault raises FN:<mnemonic> naming the argument,
%   the layer and what to pass instead; nothing is changed. S is exactly
%   symmetric on return.

  if iscell(data)
    form = 'data';
    [S, nk] = from_data(fn, data, sampleSizes);
  elseif isnumeric(data) || islogical(data)
    form = 'covariance';
    S = from_stack(fn, data);
    nk = read_sample_sizes(fn, sampleSizes, size(S, 3));
  else
    error([fn ':badData'], ['the first input must be a cell of n_k-by-p data matrices or a ' ...
           'p-by-p-by-K stack of covariance matrices; got a %s.'], class(data));
  end
  check_variances(fn, S, form);
end

function [S, nk] = from_data(fn, data, sampleSizes)
  K = numel(data);
  if K == 0 || ~isvector(data)
    error([fn ':badData'], ['X must be a 1-by-K or K-by-1 cell of data matrices, one per layer; ' ...
           'got a %s cell.'], size_text(data));
  end
  p = [];
  nk = zeros(1, K);
  for k = 1:K
    Xk = data{k};
    what = sprintf('X{%d}', k);
    Xk = real_double(fn, Xk, what);
    if ~ismatrix(Xk)
      error([fn ':badData'], '%s must be an n_k-by-p matrix (rows are samples); got %s.', ...
            what, size_text(Xk));
    end
    if isempty(p)
      p = size(Xk, 2);
      S = zeros(p, p, K);
    elseif size(Xk, 2) ~= p
      error([fn ':pMismatch'], ['every layer must have the same p columns (variables): X{1} has %d, ' ...
             '%s has %d.'], p, what, size(Xk, 2));
    end
    [row, col] = find(~isfinite(Xk), 1);
    if ~isempty(row)
      error([fn ':nonFinite'], '%s(%d, %d) is %g; pass finite data (remove or impute missing values).', ...
            what, row, col, Xk(row, col));
    end
    nk(k) = size(Xk, 1);
    if nk(k) < 2
      error([fn ':tooFewSamples'], '%s has %d sample(s); every layer needs at least 2 rows.', ...
            what, nk(k));
    end
    constant = find(all(bsxfun(@eq, Xk, Xk(1, :)), 1), 1);
    if ~isempty(constant)
      error([fn ':zeroVariance'], ['variable %d has zero variance in layer %d (every value of ' ...
             '%s(:, %d) is %g), so the problem has no minimiser: Theta(%d,%d) would grow ' ...
             'without bound. Remove the variable or the layer.'], ...
            constant, k, what, constant, Xk(1, constant), constant, constant);
    end
    Xc = bsxfun(@minus, Xk, mean(Xk, 1));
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
  if ~isnumeric(nk) || ~isreal(nk) || ~isvector(nk) || numel(nk) ~= K || any(~isfinite(nk)) || ...
     any(nk ~= round(nk))
    error([fn ':badSampleSizes'], ['SampleSizes must be %d whole numbers, one per layer; got ' ...
           '%s.'], K, value_text(nk));
  end
  nk = double(reshape(nk, 1, K));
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

function t = value_text(x)
  if isnumeric(x) && numel(x) <= 10
    t = mat2str(double(x(:).'), 6);
  else
    t = ['a ' size_text(x)];
  end
end
