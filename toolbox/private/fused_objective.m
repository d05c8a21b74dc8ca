function f = fused_objective(Theta, S, w, lambda1, lambda2, logdets)
% FUSED_OBJECTIVE  The joint-estimation objective at a precision stack.
%
%   F = FUSED_OBJECTIVE(Theta, S, w, lambda1, lambda2, LOGDETS) is
%
%     sum_k w_k*(-log det Theta_k + trace(S_k*Theta_k))
%       + lambda1*sum_k sum_{i~=j} |Theta_k(i,j)|
%       + lambda2*sum_{k<K} sum_{i~=j} |Theta_{k+1}(i,j) - Theta_k(i,j)|
%
%   with LOGDETS(k) = log det Theta_k, which the caller has from its
%   factorisations.

  [p, ~, K] = size(Theta);
  off = ~eye(p);
  f = 0;
  for k = 1:K
    Tk = Theta(:, :, k);
    f = f + w(k) * (-logdets(k) + sum(sum(S(:, :, k) .* Tk)));
    f = f + lambda1 * sum(abs(Tk(off)));
    if k < K && lambda2 > 0
      Tn = Theta(:, :, k + 1);
      f = f + lambda2 * sum(abs(Tn(off) - Tk(off)));
    end
  end
end
