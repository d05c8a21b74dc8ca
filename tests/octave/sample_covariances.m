function S = sample_covariances(X)
% SAMPLE_COVARIANCES  The stack S_k = X_k'*X_k/n_k of the centred data
% matrices in the cell X, each layer exactly symmetric.
K = numel(X);
p = size(X{1}, 2);
S = zeros(p, p, K);
for k = 1:K
  Xc = bsxfun(@minus, X{k}, mean(X{k}, 1));
  Sk = (Xc.' * Xc) / size(X{k}, 1);
  S(:, :, k) = (Sk + Sk.') / 2;
end
end
