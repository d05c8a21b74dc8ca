function [problem, opts] = prepare_problem(fn, data, opts)
% PREPARE_PROBLEM  Checked options and the covariance stack of a solve.
%
%   [PROBLEM, OPTS] = PREPARE_PROBLEM(FN, DATA, OPTS) checks the options that
%   fused_precision and its path share (SampleSizes, Weights, Standardize,
%   Tolerance, MaxIterations, Screening, Verbose), turns flags into logicals,
%   and returns PROBLEM with fields S (standardised when asked), nk, w,
%   scale (p-by-K standard deviations, or ones), form ('data' or
%   'covariance'), p, K and tau, the step of the optimality residual
%   (see FUSED_PRECISION). Errors are FN:<mnemonic>.

  opts.Standardize = read_flag(fn, opts.Standardize, 'Standardize');
  opts.Screening = read_flag(fn, opts.Screening, 'Screening');
  opts.Verbose = read_flag(fn, opts.Verbose, 'Verbose');
  tol = opts.Tolerance;
  if ~isnumeric(tol) || ~isreal(tol) || ~isscalar(tol) || ~(tol > 0 && tol < 1)
    error([fn ':badOption'], 'Tolerance must be a number in (0, 1), such as 1e-6; got %s.', describe(tol));
  end
  maxIter = opts.MaxIterations;
  if ~isnumeric(maxIter) || ~isreal(maxIter) || ~isscalar(maxIter) || ~(maxIter >= 1) || ...
     maxIter ~= round(maxIter)
    error([fn ':badOption'], 'MaxIterations must be a whole number of at least 1, such as 10000; got %s.', ...
          describe(maxIter));
  end

  [S, nk, form] = covariance_stack(fn, data, opts.SampleSizes);
  [p, ~, K] = size(S);
  w = read_weights(fn, opts.Weights, nk);
  scale = ones(p, K);
  if opts.Standardize
    for k = 1:K
      scale(:, k) = sqrt(diag(S(:, :, k)));
      Sk = S(:, :, k) ./ (scale(:, k) * scale(:, k).');
      Sk = (Sk + Sk.') / 2;
      Sk(1:p + 1:end) = 1;
      S(:, :, k) = Sk;
    end
  end
  d = zeros(p, K);
  for k = 1:K
    d(:, k) = diag(S(:, :, k));
  end
  % The curvature of w_k*(-log det) at the diagonal start is 1/tau.
  tau = mean(1 ./ d(:))^2 / mean(w);
  problem = struct('S', S, 'nk', nk, 'w', w, 'scale', scale, 'form', form, 'p', p, 'K', K, ...
                   'tau', tau);
end

function w = read_weights(fn, weights, nk)
  K = numel(nk);
  if ischar(weights) && strcmpi(weights, 'samples')
    w = nk;
  elseif ischar(weights) && strcmpi(weights, 'equal')
    w = ones(1, K);
  elseif isnumeric(weights) && isreal(weights) && isvector(weights) && numel(weights) == K && ...
         all(weights > 0) && all(isfinite(weights))
    w = double(reshape(weights, 1, K));
  else
    error([fn ':badWeights'], ['Weights must be ''samples'', ''equal'' or %d positive finite ' ...
           'numbers, one per layer; got %s.'], K, describe(weights));
  end
end

function v = read_flag(fn, v, name)
  if ~(islogical(v) || isnumeric(v)) || ~isscalar(v) || ~(v == 0 || v == 1)
    error([fn ':badOption'], '%s must be true or false; got %s.', name, describe(v));
  end
  v = logical(v);
end
