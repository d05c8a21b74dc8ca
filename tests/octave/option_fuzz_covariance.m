function [S, d, projected] = option_fuzz_covariance(data, pairwise, standardize)
% OPTION_FUZZ_COVARIANCE  The stack S_k a call of fused_precision fits, from
% its first input, written from the help alone.
%
%   [S, D, PROJECTED] = OPTION_FUZZ_COVARIANCE(DATA, PAIRWISE, STANDARDIZE):
%   DATA a cell of n_k-by-p data matrices (each centred on its own mean,
%   S_k = X_k'*X_k/n_k) or a p-by-p-by-K covariance stack. With PAIRWISE, a
%   layer holding NaN gets each S_k(i,j) from the rows where both variables
%   are present, centred on the means over those rows. STANDARDIZE gives the
%   correlations. D is the p-by-K variances before standardising.
%   PROJECTED(k) is true where the help says the toolbox moves the pairwise
%   matrix (its correlation matrix has an eigenvalue below 1e-8): there S_k
%   is only the pairwise matrix, not the one fitted.
if iscell(data)
  K = numel(data);
  p = size(data{1}, 2);
else
  [p, ~, K] = size(data);
end
S = zeros(p, p, K);
d = zeros(p, K);
projected = false(1, K);
for k = 1:K
  if ~iscell(data)
    Sk = double(data(:, :, k));
  else
    Xk = double(data{k});
    if pairwise && any(isnan(Xk(:)))
      Sk = zeros(p);
      for i = 1:p
        for j = 1:i
          both = ~isnan(Xk(:, i)) & ~isnan(Xk(:, j));
          a = Xk(both, i) - mean(Xk(both, i));
          b = Xk(both, j) - mean(Xk(both, j));
          Sk(i, j) = sum(a .* b) / sum(both);
          Sk(j, i) = Sk(i, j);
        end
      end
      s = sqrt(diag(Sk));
      projected(k) = min(eig(Sk ./ (s * s.'))) < 1e-8;
    else
      Xc = Xk - mean(Xk, 1);
      Sk = Xc.' * Xc / size(Xk, 1);
    end
  end
  Sk = (Sk + Sk.') / 2;
  d(:, k) = diag(Sk);
  if standardize
    s = sqrt(d(:, k));
    Sk = Sk ./ (s * s.');
    Sk = (Sk + Sk.') / 2;
    Sk(1:p + 1:end) = 1;
  end
  S(:, :, k) = Sk;
end
end
