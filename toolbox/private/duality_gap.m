function gap = duality_gap(Theta, Winv, S, w, lambda1, lambda2)
% DUALITY_GAP  F(Theta) - D(Z) for the dual point projected from -G.
%
%   GAP = DUALITY_GAP(Theta, Winv, S, w, lambda1, lambda2), WINV the
%   inverses of the layers of Theta. The dual point takes Z(i,j,:) = y -
%   prox(y) for y = -G(i,j,:), G_k = w_k*(S_k - Winv_k) (the projection of
%   -G onto the penalty's dual ball), and Z(i,i,:) = 0; with M_k = S_k +
%   Z_k/w_k, GAP = F(Theta) - sum_k w_k*(q + log det M_k) bounds F(Theta) -
%   min F from above (Inf when some M_k is not positive definite). It is
%   formed as sum_k w_k*(tr A_k - log det(I + A_k)) + (P(Theta) - <Z, Theta>)
%   with A_k = L_k'*(M_k - Winv_k)*L_k and Theta_k = L_k*L_k': each term is
%   non-negative and keeps its digits, where the two log-determinants would
%   cancel. The same quantity as PROXNEWTON's gap.
  [q, ~, K] = size(Theta);
  Y = zeros(q, q, K);
  for k = 1:K
    Y(:, :, k) = w(k) * (Winv(:, :, k) - S(:, :, k));
  end
  [U, V] = pair_lists(q);
  X = layerprox(Y, Y, U, V, lambda1, lambda2, numel(U));
  off = ~eye(q);
  gap = 0;
  for k = 1:K
    Tk = Theta(:, :, k);
    Xk = X(:, :, k);
    Ek = -Xk / w(k);
    Ek(1:q + 1:end) = diag(S(:, :, k)) - diag(Winv(:, :, k));
    [L, failed] = chol(Tk, 'lower');
    if failed
      gap = Inf;
      return;
    end
    A = L' * Ek * L;
    A = (A + A') / 2;
    [R, failed] = chol(eye(q) + A);
    if failed
      gap = Inf;
      return;
    end
    Zk = (Y(:, :, k) - Xk) .* off;
    gap = gap + w(k) * (trace(A) - 2 * sum(log(diag(R)))) - sum(Zk(:) .* Tk(:));
    gap = gap + lambda1 * sum(abs(Tk(off)));
    if k < K && lambda2 > 0
      Tn = Theta(:, :, k + 1);
      gap = gap + lambda2 * sum(abs(Tn(off) - Tk(off)));
    end
  end
  if isnan(gap)
    gap = Inf;
  elseif gap < 0
    % Rounding of an exactly optimal point.
    gap = 0;
  end
end
